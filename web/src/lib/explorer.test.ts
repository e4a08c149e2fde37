import { describe, expect, it, vi } from "vitest";

import { DIRECTORY_HEADER, listFolder, openEntry, readListing, type ShellOpeners } from "./explorer";

function shell(installed: Record<string, string | null>, failOpen?: string) {
  const calls: string[] = [];
  const openers: ShellOpeners = {
    checkAppExists: async (app) => {
      calls.push(`check ${app}`);
      return app in installed;
    },
    resolveAppPath: async (app) => {
      calls.push(`resolve ${app}`);
      return installed[app] ?? null;
    },
    openPath: async (path, app) => {
      calls.push(`open ${path} ${app}`);
      if (failOpen) throw failOpen;
      return null;
    },
    wslPath: async (path, mode) => {
      calls.push(`wsl ${path} ${mode}`);
      return `\\\\wsl$\\Debian${path.replaceAll("/", "\\")}`;
    },
  };
  return { openers, calls };
}

describe("opening an entry of the explorer", () => {
  const cases: {
    name: string;
    app: string | null;
    wsl: boolean;
    installed?: Record<string, string | null>;
    want: unknown;
    calls: string[];
  }[] = [
    {
      name: "open: the system's handler, no application looked up",
      app: null,
      wsl: false,
      want: { ok: true, path: "/home/u/a.txt", app: null },
      calls: ["open /home/u/a.txt null"],
    },
    {
      name: "open with a blank name is a plain open",
      app: "   ",
      wsl: false,
      want: { ok: true, path: "/home/u/a.txt", app: null },
      calls: ["open /home/u/a.txt null"],
    },
    {
      name: "open with: the resolved executable",
      app: "code",
      wsl: false,
      installed: { code: "/usr/bin/code" },
      want: { ok: true, path: "/home/u/a.txt", app: "/usr/bin/code" },
      calls: ["check code", "resolve code", "open /home/u/a.txt /usr/bin/code"],
    },
    {
      name: "open with: the name itself when the shell resolves no path",
      app: " code ",
      wsl: false,
      installed: { code: null },
      want: { ok: true, path: "/home/u/a.txt", app: "code" },
      calls: ["check code", "resolve code", "open /home/u/a.txt code"],
    },
    {
      name: "open with an application that is not installed opens nothing",
      app: "nosuchapp",
      wsl: false,
      want: { ok: false, reason: "not-installed" },
      calls: ["check nosuchapp"],
    },
    {
      name: "WSL: the path goes to Windows form first",
      app: null,
      wsl: true,
      want: { ok: true, path: "\\\\wsl$\\Debian\\home\\u\\a.txt", app: null },
      calls: ["wsl /home/u/a.txt windows", "open \\\\wsl$\\Debian\\home\\u\\a.txt null"],
    },
    {
      name: "WSL and open with",
      app: "code",
      wsl: true,
      installed: { code: "C:\\code.exe" },
      want: { ok: true, path: "\\\\wsl$\\Debian\\home\\u\\a.txt", app: "C:\\code.exe" },
      calls: ["wsl /home/u/a.txt windows", "check code", "resolve code", "open \\\\wsl$\\Debian\\home\\u\\a.txt C:\\code.exe"],
    },
  ];
  it.each(cases)("$name", async ({ app, wsl, installed, want, calls }) => {
    const fake = shell(installed ?? {});
    expect(await openEntry("/home/u/a.txt", app, wsl, fake.openers)).toEqual(want);
    expect(fake.calls).toEqual(calls);
  });

  it("reports the shell's error text when opening fails", async () => {
    const fake = shell({}, "Failed to open path: no handler");
    expect(await openEntry("/x", null, false, fake.openers)).toEqual({
      ok: false,
      reason: "failed",
      error: "Failed to open path: no handler",
    });
  });
});

describe("the folder listing", () => {
  it("sends the folder percent-encoded in its header and reads the entries", async () => {
    const request = vi.fn(async (_path: string, _init?: RequestInit) =>
      Response.json({
        path: "/tmp/ä b",
        entries: [
          { name: "sub", path: "/tmp/ä b/sub", type: "directory" },
          { name: "f.txt", path: "/tmp/ä b/f.txt", type: "file" },
          { name: "fifo", path: "/tmp/ä b/fifo", type: "other" },
        ],
        truncated: false,
      }),
    );
    const listing = await listFolder({ request }, "/tmp/ä b");
    expect(listing.entries.map((e) => e.type)).toEqual(["directory", "file", "other"]);
    const init = request.mock.calls[0][1]!;
    expect(request.mock.calls[0][0]).toBe("/file/list");
    expect(new Headers(init.headers).get(DIRECTORY_HEADER)).toBe("%2Ftmp%2F%C3%A4%20b");
  });

  it("turns the server's error answer into an error with its text", async () => {
    const request = async () => Response.json({ error: "not a folder: /nope" }, { status: 404 });
    await expect(listFolder({ request }, "/nope")).rejects.toThrow("not a folder: /nope");
  });

  it("turns an answer that is not JSON into an error", async () => {
    const request = async () => new Response("<html>", { status: 502 });
    await expect(listFolder({ request }, "/x")).rejects.toThrow("HTTP 502");
  });

  it.each([[null], ["text"], [{ entries: "no" }], [[]]])("refuses %j as a listing", (answer) => {
    expect(() => readListing(answer)).toThrow();
  });

  it("leaves out malformed entries and keeps the rest", () => {
    expect(
      readListing({
        entries: [null, { name: "", path: "/a" }, { name: "b", path: 3 }, { name: "c", path: "/c", type: "weird" }],
        truncated: true,
      }),
    ).toEqual({ entries: [{ name: "c", path: "/c", type: "other" }], truncated: true });
  });
});
