import type { ConnectionRecord } from "./connection";

// The token the terminal socket carries in its query parameter auth_token:
// the Base64 form of the UTF-8 bytes of "username:password", the same
// credentials that the page's HTTP requests send as Basic authentication.
export function ptyAuthToken(record: Pick<ConnectionRecord, "username" | "password">): string {
  const bytes = new TextEncoder().encode(`${record.username}:${record.password}`);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// The WebSocket URL of the server's terminal: /pty on the server's URL, with
// ws: for http: and wss: for https:, and the terminal's first size.
export function ptyUrl(record: ConnectionRecord, size?: { cols: number; rows: number }): string {
  const url = new URL(record.serverURL);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  url.pathname = `${url.pathname.replace(/\/+$/, "")}/pty`;
  url.search = "";
  url.hash = "";
  url.searchParams.set("auth_token", ptyAuthToken(record));
  if (size) {
    url.searchParams.set("cols", String(size.cols));
    url.searchParams.set("rows", String(size.rows));
  }
  return url.toString();
}
