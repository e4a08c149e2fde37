import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../test/fakeBridge";
import { readUpdaterEnabled } from "./host";

afterEach(() => {
  delete window.__QUORVEL__;
});

describe("readUpdaterEnabled", () => {
  it.each([
    ["true", { updaterEnabled: true }, true],
    ["false", { updaterEnabled: false }, false],
    ["a missing value", {}, false],
    ["no object at all", undefined, false],
    ["a mistyped value", { updaterEnabled: "yes" }, false],
  ])("reads %s", (_label, host, expected) => {
    expect(readUpdaterEnabled(host)).toBe(expected);
  });
});

describe("the updater module", () => {
  it("keeps the flag it read at load after the connection record replaced the object", async () => {
    window.__QUORVEL__ = { updaterEnabled: true, wsl: false, platform: "desktop-command" };
    vi.resetModules();
    const { updaterEnabled } = await import("./updater");
    const fake = installFakeBridge({
      get_server_config: () => ({ serverURL: "http://127.0.0.1:4100", username: "quorvel", password: "pw" }),
    });
    const { actualPull } = await import("./connection");
    await actualPull();
    fake.uninstall();

    expect(window.__QUORVEL__?.updaterEnabled).toBeUndefined();
    expect(updaterEnabled).toBe(true);
    expect((await import("./updater")).updaterEnabled).toBe(true);
  });

  it("counts a missing object as updates off", async () => {
    vi.resetModules();
    expect((await import("./updater")).updaterEnabled).toBe(false);
  });
});
