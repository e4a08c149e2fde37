import { afterEach, describe, expect, it, vi } from "vitest";

import { applyLanguage } from "../i18n";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

// The workspace in the page, with the shell's bridge and the server replaced
// by small in-memory stand-ins: answers that are refused or malformed stay
// inside the panel that asked.

let fake: FakeBridge | null = null;

async function openMainPage(handlers: Parameters<typeof installFakeBridge>[0]) {
  fake = installFakeBridge({
    get_server_config: () => ({ serverURL: "http://127.0.0.1:4100", username: "quorvel", password: "pw" }),
    await_initialization: () => new Promise(() => {}),
    ...handlers,
  });
  vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 200 })));
  history.replaceState(null, "", "/");
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
  await import("../main");
}

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
  window.localStorage.clear();
  applyLanguage("en");
  delete window.__QUORVEL__;
});

describe("the workspace", () => {
  it("shows the application's name and version from the framework", async () => {
    await openMainPage({ "plugin:app|name": () => "Quorvel Go", "plugin:app|version": () => "4.2.1" });
    await vi.waitFor(() => expect($("app-version")?.textContent).toBe("4.2.1"));
    expect($("app-name")?.textContent).toBe("Quorvel Go");
  });

  it("shows 'unknown' for facts the shell refuses or answers with no text, and keeps working", async () => {
    await openMainPage({ "plugin:app|name": () => 42 });
    await vi.waitFor(() => expect($("app-version")?.textContent).toBe("unknown"));
    expect($("app-name")?.textContent).toBe("unknown");
    $("open-capture")!.click();
    await vi.waitFor(() => expect($("capture-window")).not.toBeNull());
  });

  it("shows the capture notice in the panel for the shell's refusal and for an answer that is no image", async () => {
    let answer: () => unknown = () => {
      throw "Screen capture is only supported on macOS";
    };
    await openMainPage({ capture_screen: () => answer() });
    await vi.waitFor(() => expect($("open-capture")).not.toBeNull());
    $("open-capture")!.click();
    await vi.waitFor(() => expect($("capture-fullscreen")).not.toBeNull());
    $("capture-fullscreen")!.click();
    await vi.waitFor(() => expect($("capture-notice")?.textContent).toBe("Screen capture is not available on this platform."));
    answer = () => ({ not: "an image" });
    $("capture-area")!.click();
    await vi.waitFor(() => expect($("capture-notice")?.dataset.kind).toBe("failed"));
    expect($("open-info")).not.toBeNull();
  });

  it("switches every shown text and the document's language with the language switch", async () => {
    await openMainPage({});
    const select = (await vi.waitFor(() => {
      const found = $("language-switch");
      expect(found).not.toBeNull();
      return found;
    })) as HTMLSelectElement;
    select.value = "de";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await vi.waitFor(() => expect(document.documentElement.lang).toBe("de"));
    await vi.waitFor(() => expect($("open-files")?.textContent).toBe("Dateien"));
    expect(document.querySelector("label[for=language-switch]")?.textContent).toBe("Sprache");
    expect(window.localStorage.getItem("quorvel.language")).toBe("de");
  });
});
