import { afterEach, describe, expect, it, vi } from "vitest";

import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";

type Updater = typeof import("./updater");

let fake: FakeBridge | null = null;

// A fresh module for each test: `updaterEnabled` is read when it loads.
// With no argument the shell offers updates; `undefined` means no host object.
async function loadUpdater(...host: unknown[]): Promise<Updater> {
  vi.resetModules();
  (window as unknown as { __QUORVEL__?: unknown }).__QUORVEL__ = host.length > 0 ? host[0] : { updaterEnabled: true };
  return import("./updater");
}

const UPDATE = {
  rid: 7,
  version: "4.3.0",
  currentVersion: "4.2.1",
  date: "2026-12-01T10:00:00Z",
  body: "Faster start-up.",
};

// A shell with an update on offer. The download sends the channel the events
// that the test passes; each handler can be replaced per test.
function shellWithUpdate(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const bridge: FakeBridge = installFakeBridge({
    "plugin:updater|check": () => UPDATE,
    "plugin:dialog|message": () => "Yes",
    "plugin:updater|download": (args) => {
      const key = JSON.parse(JSON.stringify(args.onEvent));
      const channel = bridge.channels.find((c) => c.toJSON() === key);
      channel?.onmessage({ event: "Started", data: { contentLength: 100 } });
      channel?.onmessage({ event: "Progress", data: { chunkLength: 40 } });
      channel?.onmessage({ event: "Progress", data: { chunkLength: 60 } });
      channel?.onmessage({ event: "Finished" });
      return null;
    },
    "plugin:updater|install": () => null,
    "plugin:process|restart": () => null,
    "plugin:resources|close": () => null,
    kill_sidecar: () => null,
    ...overrides,
  });
  fake = bridge;
  return bridge;
}

const calls = (bridge: FakeBridge) => bridge.invoked.map((c) => c.cmd);

afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.restoreAllMocks();
});

describe("updaterEnabled", () => {
  it.each([
    [{ updaterEnabled: true }, true],
    [{ updaterEnabled: false }, false],
    [{ updaterEnabled: "true" }, false],
    [{}, false],
    [undefined, false],
  ])("%j -> %s", async (host, expected) => {
    const { updaterEnabled } = await loadUpdater(host);
    expect(updaterEnabled).toBe(expected);
  });

  it("is read once when the module loads: replacing the host object later changes nothing", async () => {
    const updater = await loadUpdater({ updaterEnabled: true });
    (window as unknown as { __QUORVEL__?: unknown }).__QUORVEL__ = { serverURL: "http://127.0.0.1:1" };
    const bridge = shellWithUpdate({ "plugin:updater|check": () => null });
    await updater.runUpdater();
    expect(calls(bridge)).toEqual(["plugin:updater|check"]);
  });

  it("off: the flow calls nothing at all", async () => {
    const updater = await loadUpdater({});
    const bridge = shellWithUpdate();
    await updater.runUpdater();
    await updater.checkForUpdates();
    expect(bridge.invoked).toEqual([]);
  });
});

describe("runUpdater", () => {
  it("asks with version and notes, downloads with progress, stops the server before installing and before relaunching", async () => {
    const updater = await loadUpdater();
    const bridge = shellWithUpdate();
    const seen: string[] = [];
    updater.updateStatus.subscribe(() => {
      const s = updater.updateStatus.getSnapshot();
      seen.push(s.kind === "downloading" ? `downloading ${s.received}/${s.total}` : s.kind);
    });

    await updater.runUpdater();

    expect(calls(bridge)).toEqual([
      "plugin:updater|check",
      "plugin:dialog|message",
      "plugin:updater|download",
      "kill_sidecar",
      "plugin:updater|install",
      "kill_sidecar",
      "plugin:process|restart",
    ]);
    const ask = bridge.invoked[1].args;
    expect(ask.buttons).toBe("YesNo");
    expect(ask.message).toContain("4.3.0");
    expect(ask.message).toContain("Faster start-up.");
    expect(bridge.invoked[2].args.rid).toBe(7);
    expect(bridge.invoked[4].args).toEqual({ rid: 7 });
    expect(bridge.invoked.every((c) => c.via === "internals")).toBe(true);
    expect(seen).toEqual([
      "downloading 0/null",
      "downloading 0/100",
      "downloading 40/100",
      "downloading 100/100",
      "downloading 100/100",
      "installing",
      "restarting",
    ]);
  });

  it("goes on when stopping the server fails", async () => {
    const updater = await loadUpdater();
    const bridge = shellWithUpdate({
      kill_sidecar: () => {
        throw "no server";
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await updater.runUpdater();
    expect(calls(bridge).slice(3)).toEqual([
      "kill_sidecar",
      "plugin:updater|install",
      "kill_sidecar",
      "plugin:process|restart",
    ]);
  });

  it("a declined or unanswerable question downloads nothing and stops no server", async () => {
    for (const answer of [() => "No", () => Promise.reject("dialog refused")]) {
      const updater = await loadUpdater();
      const bridge = shellWithUpdate({ "plugin:dialog|message": answer });
      vi.spyOn(console, "error").mockImplementation(() => {});
      await updater.runUpdater();
      expect(calls(bridge)).toEqual(["plugin:updater|check", "plugin:dialog|message", "plugin:resources|close"]);
      expect(updater.updateStatus.getSnapshot()).toEqual({ kind: "idle" });
      fake?.uninstall();
    }
  });

  it("a failed download is shown and leaves the server and the installation alone", async () => {
    const updater = await loadUpdater();
    const bridge = shellWithUpdate({
      "plugin:updater|download": () => {
        throw "the update's signature does not match the downloaded file";
      },
    });
    await updater.runUpdater();
    expect(calls(bridge)).not.toContain("kill_sidecar");
    expect(calls(bridge)).not.toContain("plugin:updater|install");
    expect(updater.updateStatus.getSnapshot()).toEqual({
      kind: "failed",
      message: "The update could not be downloaded: the update's signature does not match the downloaded file",
    });
  });

  it("a failed installation is shown and is not followed by a relaunch", async () => {
    const updater = await loadUpdater();
    const bridge = shellWithUpdate({
      "plugin:updater|install": () => {
        throw "the installation folder /opt/q cannot be written: Permission denied";
      },
    });
    await updater.runUpdater();
    expect(calls(bridge).filter((c) => c === "kill_sidecar")).toHaveLength(1);
    expect(calls(bridge)).not.toContain("plugin:process|restart");
    expect(updater.updateStatus.getSnapshot()).toMatchObject({ kind: "failed" });
    expect((updater.updateStatus.getSnapshot() as { message: string }).message).toContain("Permission denied");
  });

  it("at start, a failed check goes to the console only; on request it is shown", async () => {
    const updater = await loadUpdater();
    shellWithUpdate({
      "plugin:updater|check": () => {
        throw "the release feed could not be read: Could not resolve host";
      },
    });
    const console_ = vi.spyOn(console, "error").mockImplementation(() => {});
    await updater.runUpdater();
    expect(console_).toHaveBeenCalledTimes(1);
    expect(updater.updateStatus.getSnapshot()).toEqual({ kind: "idle" });

    await updater.checkForUpdates();
    expect(updater.updateStatus.getSnapshot()).toEqual({
      kind: "failed",
      message: "The update check failed: the release feed could not be read: Could not resolve host",
    });
    updater.updateStatus.dismiss();
    expect(updater.updateStatus.getSnapshot()).toEqual({ kind: "idle" });
  });

  it("no update: quiet at start, 'up to date' on request", async () => {
    const updater = await loadUpdater();
    const bridge = shellWithUpdate({ "plugin:updater|check": () => null });
    await updater.runUpdater();
    expect(updater.updateStatus.getSnapshot()).toEqual({ kind: "idle" });
    await updater.checkForUpdates();
    expect(updater.updateStatus.getSnapshot()).toEqual({ kind: "upToDate" });
    expect(calls(bridge)).toEqual(["plugin:updater|check", "plugin:updater|check"]);
  });

  it("runs one flow at a time", async () => {
    const updater = await loadUpdater();
    const answer = deferred<unknown>();
    const bridge = shellWithUpdate({ "plugin:updater|check": () => answer.promise });
    const first = updater.runUpdater();
    const second = updater.checkForUpdates();
    answer.resolve(null);
    await Promise.all([first, second]);
    expect(calls(bridge)).toEqual(["plugin:updater|check"]);
  });
});
