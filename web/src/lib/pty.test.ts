import { describe, expect, it } from "vitest";

import { ptyAuthToken, ptyUrl } from "./pty";

describe("the terminal socket's URL", () => {
  const record = { serverURL: "http://127.0.0.1:4100", username: "quorvel", password: "p+w/=ä", platform: "desktop-command" };

  it("is /pty on the server's URL with the Base64 credentials as auth_token", () => {
    const url = new URL(ptyUrl(record, { cols: 100, rows: 30 }));
    expect(url.protocol).toBe("ws:");
    expect(url.host).toBe("127.0.0.1:4100");
    expect(url.pathname).toBe("/pty");
    expect(url.searchParams.get("auth_token")).toBe(ptyAuthToken(record));
    expect(atob(url.searchParams.get("auth_token")!)).toBe("quorvel:p+w/=\u00c3\u00a4");
    expect(url.searchParams.get("cols")).toBe("100");
    expect(url.searchParams.get("rows")).toBe("30");
  });

  it.each([
    ["https://localhost:9/", "wss://localhost:9/pty?auth_token="],
    ["http://127.0.0.1:5/base/", "ws://127.0.0.1:5/base/pty?auth_token="],
    ["http://127.0.0.1:5?x=1#y", "ws://127.0.0.1:5/pty?auth_token="],
  ])("from %s", (serverURL, start) => {
    expect(ptyUrl({ ...record, serverURL })).toMatch(new RegExp(`^${start.replace(/[?.]/g, "\\$&")}[^&]+$`));
  });
});
