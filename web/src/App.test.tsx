import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "./test/fakeBridge";

// These tests load the page's entry module as the web view would, at the path
// of each window, with the shell's bridge and the server replaced by small
// in-memory stand-ins.

const SECRET = "pw-never-shown";
let fake: FakeBridge | null = null;

async function openPage(path: string) {
  history.replaceState(null, "", path);
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
  await import("./main");
}

function text(): string {
  return document.body.textContent ?? "";
}

afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.body.innerHTML = "";
  delete window.__QUORVEL__;
});

describe("the main page", () => {
  it("shows the server as connected with its URL once the health check succeeds, never the password", async () => {
    window.__QUORVEL__ = { updaterEnabled: true, wsl: false, platform: "desktop-command" };
    fake = installFakeBridge({
      get_server_config: () => ({ serverURL: "http://127.0.0.1:4100", username: "quorvel", password: SECRET, platform: "desktop-command" }),
      await_initialization: () => ({ url: "http://127.0.0.1:4100", username: "quorvel", password: SECRET }),
    });
    const fetch = vi.fn(async () => new Response("{}", { status: 200 }));
    vi.stubGlobal("fetch", fetch);

    await openPage("/");

    await vi.waitFor(() => expect(document.querySelector('[data-testid="server-status"]')?.textContent).toBe("connected"));
    expect(document.querySelector('[data-testid="server-url"]')?.textContent).toBe("http://127.0.0.1:4100");
    expect(document.querySelector('[data-testid="updater"]')?.textContent).toBe("on");
    expect(text()).not.toContain(SECRET);
    expect(fetch).toHaveBeenCalledWith("http://127.0.0.1:4100/global/health", expect.objectContaining({ method: "GET" }));
    await vi.waitFor(() => expect(fake!.emitted).toEqual([{ event: "loading-window-complete", payload: null }]));
  });

  it("shows the unavailable screen after 30 failed checks and checks again on retry", async () => {
    fake = installFakeBridge({ await_initialization: () => new Promise(() => {}) });
    let serverUp = false;
    const fetch = vi.fn(async () => {
      if (!serverUp) throw new TypeError("Failed to fetch");
      return new Response("{}", { status: 200 });
    });
    vi.stubGlobal("fetch", fetch);

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await openPage("/");
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(fetch).toHaveBeenCalledTimes(30);
    vi.useRealTimers();

    const retry = await vi.waitFor(() => {
      const button = document.querySelector<HTMLButtonElement>('[data-testid="unavailable"] button');
      expect(button?.textContent).toBe("Retry");
      return button!;
    });
    // Without an answer from the shell the page falls back to the default address.
    expect(text()).toContain("http://127.0.0.1:3000");
    expect(document.querySelector('[data-testid="server-status"]')?.textContent).toBe("disconnected");

    serverUp = true;
    retry.click();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="server-status"]')?.textContent).toBe("connected"));
    expect(document.querySelector('[data-testid="unavailable"]')).toBeNull();
  });
});

describe("the loading page", () => {
  it("shows the start-up phase and never emits loading-window-complete", async () => {
    let report: ((step: unknown) => void) | null = null;
    let finish: ((value: unknown) => void) | null = null;
    fake = installFakeBridge({
      await_initialization: () => {
        const channel = fake!.channels[fake!.channels.length - 1];
        report = (step) => channel.onmessage(step);
        return new Promise((resolve) => (finish = resolve));
      },
    });
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);

    await openPage("/loading");

    await vi.waitFor(() => expect(text()).toContain("Starting Quorvel Go…"));
    await vi.waitFor(() => expect(report).not.toBeNull());
    report!({ phase: "sqlite_waiting" });
    await vi.waitFor(() => expect(text()).toContain("Migrating the database…"));
    finish!({ url: "http://127.0.0.1:4100", username: "quorvel", password: SECRET });
    await vi.waitFor(() => expect(text()).toContain("Ready"));

    expect(fake.emitted).toEqual([]);
    expect(fetch).not.toHaveBeenCalled();
    expect(fake.invoked.map((c) => c.cmd)).not.toContain("get_server_config");
  });
});
