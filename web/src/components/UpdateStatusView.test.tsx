import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { updateStatus } from "../lib/updater";
import { UpdateStatusView } from "./UpdateStatusView";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

function mount() {
  document.body.innerHTML = '<div id="host"></div>';
  root = createRoot(document.getElementById("host")!);
  act(() => root!.render(<UpdateStatusView />));
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  act(() => updateStatus.set({ kind: "idle" }));
});

describe("UpdateStatusView", () => {
  it("shows nothing while idle, a progress bar while downloading and a dismissible failure", () => {
    mount();
    expect(document.querySelector('[data-testid="update-status"]')).toBeNull();

    act(() => updateStatus.set({ kind: "downloading", version: "4.3.0", received: 40, total: 100 }));
    const bar = document.querySelector<HTMLProgressElement>('[data-testid="update-progress"]');
    expect(bar?.getAttribute("value")).toBe("40");
    expect(bar?.getAttribute("max")).toBe("100");
    expect(document.body.textContent).toContain("Downloading Quorvel Go 4.3.0");

    // Without a known length the bar is indeterminate.
    act(() => updateStatus.set({ kind: "downloading", version: "4.3.0", received: 40, total: null }));
    expect(document.querySelector('[data-testid="update-progress"]')?.hasAttribute("value")).toBe(false);

    act(() => updateStatus.set({ kind: "failed", message: "The update could not be installed: disk full" }));
    expect(document.querySelector('[role="alert"]')?.textContent).toContain("disk full");
    act(() => document.querySelector("button")!.click());
    expect(document.querySelector('[data-testid="update-status"]')).toBeNull();
  });
});
