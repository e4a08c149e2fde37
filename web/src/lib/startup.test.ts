import { afterEach, describe, expect, it, vi } from "vitest";

import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";

type Startup = typeof import("./startup");

let fake: FakeBridge | null = null;

// A fresh copy of the module for each test, since a page announces the end of
// start-up at most once per load.
async function loadStartup(): Promise<Startup> {
  vi.resetModules();
  return import("./startup");
}

// A shell whose `await_initialization` answers when the test says so. The
// channel that the page passed is found by the id it was serialised with.
function shellWithPendingStartup() {
  const answer = deferred<unknown>();
  let channelKey: unknown = null;
  fake = installFakeBridge({
    await_initialization: (args) => {
      channelKey = JSON.parse(JSON.stringify(args.events));
      return answer.promise;
    },
  });
  const bridge = fake;
  const sendPhase = (phase: string) => {
    const channel = bridge.channels.find((c) => c.toJSON() === channelKey);
    channel?.onmessage({ phase });
  };
  return { bridge, answer, sendPhase };
}

const READY = { url: "http://127.0.0.1:4100", username: "quorvel", password: "pw" };

afterEach(() => {
  fake?.uninstall();
  fake = null;
});

describe("isLoadingPath", () => {
  it.each([
    ["/loading", true],
    ["/loading/", true],
    ["/", false],
    ["/index.html", false],
    ["/loadingx", false],
  ])("%s -> %s", async (path, expected) => {
    const { isLoadingPath } = await loadStartup();
    expect(isLoadingPath(path)).toBe(expected);
  });
});

describe("afterFirstFrame", () => {
  // Fake timers, animation frames that come only when the test draws one,
  // and a fresh copy of the module.
  async function withHeldFrames() {
    vi.useFakeTimers();
    const callbacks: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => callbacks.push(callback));
    const draw = () => callbacks.splice(0).forEach((callback) => callback(performance.now()));
    const { afterFirstFrame, FIRST_FRAME_WAIT_MS } = await loadStartup();
    const work = vi.fn();
    afterFirstFrame(work);
    return { draw, work, FIRST_FRAME_WAIT_MS };
  }

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("runs the work once, in the task after the first frame, and not again when the wait ends", async () => {
    const { draw, work, FIRST_FRAME_WAIT_MS } = await withHeldFrames();

    vi.advanceTimersByTime(50);
    expect(work).not.toHaveBeenCalled();
    draw();
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(work).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(FIRST_FRAME_WAIT_MS * 2);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("runs the work once when no frame comes, as in a hidden window, even if one comes later", async () => {
    const { draw, work, FIRST_FRAME_WAIT_MS } = await withHeldFrames();

    vi.advanceTimersByTime(FIRST_FRAME_WAIT_MS - 1);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(1);
    draw();
    vi.advanceTimersByTime(0);
    expect(work).toHaveBeenCalledTimes(1);
  });
});

describe("announceStartupComplete", () => {
  it("emits loading-window-complete once, with null, only after await_initialization answers", async () => {
    const { bridge, answer, sendPhase } = shellWithPendingStartup();
    const { announceStartupComplete } = await loadStartup();
    const phases: string[] = [];

    const first = announceStartupComplete((phase) => phases.push(phase));
    const second = announceStartupComplete();
    sendPhase("server_waiting");
    sendPhase("sqlite_waiting");
    sendPhase("done");
    await Promise.resolve();
    expect(bridge.emitted).toEqual([]);

    answer.resolve(READY);
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(await announceStartupComplete()).toBe(true);

    expect(bridge.invoked.map((c) => [c.cmd, c.via])).toEqual([["await_initialization", "internals"]]);
    expect(bridge.emitted).toEqual([{ event: "loading-window-complete", payload: null }]);
    expect(phases).toEqual(["server_waiting", "sqlite_waiting", "done"]);
  });

  it("does not emit when start-up cannot be awaited", async () => {
    const { bridge, answer } = shellWithPendingStartup();
    const { announceStartupComplete } = await loadStartup();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});

    const pending = announceStartupComplete();
    answer.reject("Failed to get sidecar data");

    expect(await pending).toBe(false);
    expect(bridge.emitted).toEqual([]);
    warn.mockRestore();
  });

  it("resolves false in a page without the shell's bridge", async () => {
    const { announceStartupComplete } = await loadStartup();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await announceStartupComplete()).toBe(false);
    warn.mockRestore();
  });
});

describe("followStartup", () => {
  it("reports the phases to the loading page and never emits", async () => {
    const { bridge, answer, sendPhase } = shellWithPendingStartup();
    const { followStartup } = await loadStartup();
    const phases: string[] = [];

    const following = followStartup((phase) => phases.push(phase));
    sendPhase("sqlite_waiting");
    answer.resolve(READY);
    await following;

    expect(phases).toEqual(["sqlite_waiting", "done"]);
    expect(bridge.emitted).toEqual([]);
  });
});
