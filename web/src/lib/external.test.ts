import { afterEach, describe, expect, it, vi } from "vitest";

import { openExternal } from "./external";

function installOpener(openUrl: (url: string) => Promise<unknown>) {
  (window as unknown as Record<string, unknown>).__QUORVEL_BRIDGE__ = { opener: { openUrl } };
}

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__QUORVEL_BRIDGE__;
  vi.restoreAllMocks();
});

describe("openExternal", () => {
  const refused = [
    "file:///etc/passwd",
    "javascript:alert(1)",
    "mailto:someone@example.com",
    "tel:+491234",
    "quorvel-go://open",
    "ftp://example.com/",
    "data:text/html,hi",
    "not a url",
    "",
  ];
  it.each(refused)("refuses %j with a notice and opens nothing", async (url) => {
    const openUrl = vi.fn(async () => null);
    installOpener(openUrl);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const notices: string[] = [];
    expect(await openExternal(url, (text) => notices.push(text))).toBe("refused");
    expect(openUrl).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
    expect(notices).toEqual([`Only web links (http and https) can be opened: ${url}`]);
  });

  it.each([
    ["http://127.0.0.1:4100/x", "http://127.0.0.1:4100/x"],
    ["https://example.com", "https://example.com/"],
    ["HTTPS://Example.com/a b", "https://example.com/a%20b"],
  ])("opens %j through the opener interface", async (url, sent) => {
    const openUrl = vi.fn(async () => null);
    installOpener(openUrl);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    expect(await openExternal(url, () => {})).toBe("opener");
    expect(openUrl).toHaveBeenCalledWith(sent);
    expect(open).not.toHaveBeenCalled();
  });

  it("opens a new browser window when the opener interface is missing", async () => {
    (window as unknown as Record<string, unknown>).__QUORVEL_BRIDGE__ = { core: {} };
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    expect(await openExternal("https://example.com/docs", () => {})).toBe("window");
    expect(open).toHaveBeenCalledWith("https://example.com/docs", "_blank", "noopener,noreferrer");
  });

  it("opens a new browser window without any bridge object", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    expect(await openExternal("http://localhost:1422/", () => {})).toBe("window");
    expect(open).toHaveBeenCalledTimes(1);
  });

  it("tells the user when the opener refuses", async () => {
    installOpener(async () => {
      throw "Command plugin:opener|open_url not allowed by ACL";
    });
    const notices: string[] = [];
    expect(await openExternal("https://example.com/", (text) => notices.push(text))).toBe("failed");
    expect(notices[0]).toContain("not allowed by ACL");
  });
});
