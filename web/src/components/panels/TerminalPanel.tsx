import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useCallback, useEffect, useRef, useState } from "react";

import { t, useLanguage } from "../../i18n";
import { actualPull } from "../../lib/connection";
import { openExternal } from "../../lib/external";
import { ptyUrl } from "../../lib/pty";
import type { PanelProps } from "../Workspace";
import "./TerminalPanel.css";

type Status = "connecting" | "connected" | "closed" | "failed";

// The terminal panel: xterm.js attached to a pseudo-terminal on the server
// through one WebSocket to /pty. Typed input goes out as binary frames, the
// terminal's size as a JSON text frame; the server's output comes back as
// binary frames.
export default function TerminalPanel({ client }: PanelProps) {
  useLanguage();
  const host = useRef<HTMLDivElement | null>(null);
  const terminal = useRef<Terminal | null>(null);
  const fit = useRef<FitAddon | null>(null);
  const socket = useRef<WebSocket | null>(null);
  const [status, setStatus] = useState<Status>("connecting");

  const connect = useCallback(async () => {
    const term = terminal.current;
    if (!term) return;
    socket.current?.close();
    setStatus("connecting");
    let url: string;
    try {
      const record = client.current() ?? (await actualPull());
      url = ptyUrl(record, { cols: term.cols, rows: term.rows });
    } catch {
      setStatus("failed");
      return;
    }
    let ws: WebSocket;
    try {
      ws = new WebSocket(url);
    } catch {
      setStatus("failed");
      return;
    }
    ws.binaryType = "arraybuffer";
    socket.current = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      if (socket.current === ws) setStatus("connected");
    };
    ws.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
      else if (typeof event.data === "string") term.write(event.data);
    };
    ws.onclose = () => {
      if (socket.current !== ws) return;
      setStatus(opened ? "closed" : "failed");
      if (opened) term.write(`\r\n\x1b[2m${t("terminal.closed")}\x1b[0m\r\n`);
    };
  }, [client]);

  useEffect(() => {
    const element = host.current;
    if (!element) return;
    const term = new Terminal({
      cursorBlink: true,
      fontFamily: 'ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace',
      fontSize: 13,
      scrollback: 5000,
    });
    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    term.loadAddon(new WebLinksAddon((_event, uri) => void openExternal(uri)));
    term.open(element);
    terminal.current = term;
    fit.current = fitAddon;
    const encoder = new TextEncoder();
    const sendInput = (bytes: Uint8Array) => {
      const ws = socket.current;
      if (ws && ws.readyState === WebSocket.OPEN) ws.send(bytes);
    };
    const onData = term.onData((data) => sendInput(encoder.encode(data)));
    const onBinary = term.onBinary((data) => sendInput(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));
    const onResize = term.onResize(({ cols, rows }) => {
      const ws = socket.current;
      if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type: "resize", cols, rows }));
    });
    // The terminal follows the panel's size; a hidden panel has none and is
    // left alone until it is shown again.
    const refit = () => {
      if (element.clientWidth === 0 || element.clientHeight === 0) return;
      try {
        fitAddon.fit();
      } catch {
        // A terminal that is being torn down has nothing to fit.
      }
    };
    const observer = new ResizeObserver(refit);
    observer.observe(element);
    refit();
    void connect();
    return () => {
      observer.disconnect();
      onData.dispose();
      onBinary.dispose();
      onResize.dispose();
      const ws = socket.current;
      socket.current = null;
      ws?.close();
      term.dispose();
      terminal.current = null;
    };
  }, [connect]);

  return (
    <div className="terminal-panel">
      <div className={`terminal-status is-${status}`} data-testid="terminal-status" data-status={status}>
        <span>
          {status === "connecting"
            ? t("terminal.connecting")
            : status === "connected"
              ? t("terminal.connected")
              : status === "closed"
                ? t("terminal.closed")
                : t("terminal.failed")}
        </span>
        {(status === "closed" || status === "failed") && (
          <button type="button" onClick={() => void connect()}>
            {t("terminal.reconnect")}
          </button>
        )}
      </div>
      <div className="terminal-host" ref={host} data-testid="terminal-host" />
    </div>
  );
}
