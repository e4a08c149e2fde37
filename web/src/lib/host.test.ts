import { describe, expect, it } from "vitest";

import { DEFAULT_PLATFORM, readHostInfo } from "./host";

describe("readHostInfo", () => {
  it("takes the values the shell injected", () => {
    expect(readHostInfo({ updaterEnabled: true, wsl: true, platform: "desktop-command" })).toEqual({
      updaterEnabled: true,
      wsl: true,
      platform: "desktop-command",
    });
  });

  it.each([
    ["no object at all", undefined],
    ["null", null],
    ["an empty object", {}],
    ["mistyped fields", { updaterEnabled: "yes", wsl: 1, platform: 42 }],
    ["an empty platform", { platform: "" }],
  ])("falls back to the defaults for %s", (_label, host) => {
    expect(readHostInfo(host)).toEqual({
      updaterEnabled: false,
      wsl: false,
      platform: DEFAULT_PLATFORM,
    });
  });
});
