// The typed-event accessors over the bridge's internal interface: for the
// whole application and for one window or web view.
import { afterEach, describe, expect, it, vi } from "vitest";
import { typedEvent } from "./bridge";

type Call = [string, ...unknown[]];

function installInternals(calls: Call[]) {
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return Promise.resolve(() => Promise.resolve());
    };
  (window as unknown as Record<string, unknown>).__QUORVEL_INTERNALS__ = {
    invoke: record("invoke"),
    Channel: class {},
    listen: record("listen"),
    once: record("once"),
    emit: record("emit"),
    emitTo: record("emitTo"),
  };
}

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__QUORVEL_INTERNALS__;
});

describe("typedEvent", () => {
  it("listens and emits for the whole application or for one window or web view", async () => {
    const calls: Call[] = [];
    installInternals(calls);
    const event = typedEvent<null>("loading-window-complete");
    const handler = vi.fn();
    expect(event.name).toBe("loading-window-complete");

    await event.listen(handler);
    await event.emit(null);
    await event("main").listen(handler);
    await event({ kind: "Webview", label: "loading" }).once(handler);
    await event("loading").emit(null);

    expect(calls).toEqual([
      ["listen", "loading-window-complete", handler, { target: { kind: "Any" } }],
      ["emit", "loading-window-complete", null],
      ["listen", "loading-window-complete", handler, { target: { kind: "AnyLabel", label: "main" } }],
      ["once", "loading-window-complete", handler, { target: { kind: "Webview", label: "loading" } }],
      ["emitTo", { kind: "AnyLabel", label: "loading" }, "loading-window-complete", null],
    ]);
    expect(event("main").target).toEqual({ kind: "AnyLabel", label: "main" });
  });

  it("rejects when the page has no bridge", async () => {
    const event = typedEvent<null>("x");
    await expect(event("main").emit(null)).rejects.toBe("the shell's bridge is not available in this page");
    await expect(event.listen(() => {})).rejects.toBe("the shell's bridge is not available in this page");
  });
});
