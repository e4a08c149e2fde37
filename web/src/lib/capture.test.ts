import { afterEach, describe, expect, it } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { captureFailureKind, captureScreen, type CaptureFailure } from "./capture";

let fake: FakeBridge | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

describe("the screen capture's failure texts", () => {
  const cases: [string, unknown, CaptureFailure][] = [
    ["this platform's text", "Screen capture is only supported on macOS", "unsupported"],
    ["the words in other letter case", "SCREEN CAPTURE IS ONLY SUPPORTED ON MACOS!", "unsupported"],
    ["the words inside a longer text", "error: capture only supported on macOS for now", "unsupported"],
    ["a cancelled capture", "User cancelled the selection", "cancelled"],
    ["cancel in capitals", "CANCELED", "cancelled"],
    ["both: the platform notice wins", "cancel: only supported on macOS", "unsupported"],
    ["any other text", "Permission denied", "failed"],
    ["an empty text", "", "failed"],
    ["a missing argument", "invalid args `mode` for command `capture_screen`", "failed"],
    ["a value that is not a text", { code: 5 }, "failed"],
    ["macOS without 'only supported'", "supported on macOS", "failed"],
  ];
  it.each(cases)("%s", (_name, error, want) => {
    expect(captureFailureKind(error)).toBe(want);
  });
});

describe("captureScreen", () => {
  it("sends the mode and shows an image of a data URL", async () => {
    fake = installFakeBridge({ capture_screen: () => "data:image/png;base64,iVBORw0KGgo=" });
    expect(await captureScreen("area")).toEqual({ ok: true, image: "data:image/png;base64,iVBORw0KGgo=" });
    expect(fake.invoked).toEqual([{ cmd: "capture_screen", args: { mode: "area" }, via: "internals" }]);
  });

  it.each([["https://example.com/x.png"], ["data:text/html,<script>1</script>"], [42], [null]])(
    "takes an answer that is not an image data URL (%s) for a failure",
    async (answer) => {
      fake = installFakeBridge({ capture_screen: () => answer });
      expect(await captureScreen("window")).toMatchObject({ ok: false, kind: "failed" });
    },
  );

  it("reports the shell's refusal as unavailable on this platform", async () => {
    fake = installFakeBridge({
      capture_screen: () => {
        throw "Screen capture is only supported on macOS";
      },
    });
    expect(await captureScreen("fullscreen")).toEqual({
      ok: false,
      kind: "unsupported",
      error: "Screen capture is only supported on macOS",
    });
  });

  it("fails cleanly without the shell's bridge", async () => {
    expect(await captureScreen("fullscreen")).toMatchObject({ ok: false, kind: "failed" });
  });
});
