import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { applyLanguage, chooseLanguage, initI18n, languageOf, LOCAL_STORAGE_KEY, STORE_FILE, STORE_KEY, t } from ".";

// A bridge object with the store and operating-system interfaces as the
// shell's plugin scripts attach them; the locale query is refused the way
// the permission table refuses it.
function installBridge({
  stored,
  locale,
  storeFails,
}: {
  stored?: unknown;
  locale?: unknown;
  storeFails?: boolean;
}) {
  const data = new Map<string, unknown>();
  if (stored !== undefined) data.set(STORE_KEY, stored);
  const loads: string[] = [];
  const saves: unknown[] = [];
  const bridge: Record<string, unknown> = {
    store: {
      load: async (path: string) => {
        loads.push(path);
        if (storeFails) throw "Command plugin:store|load not allowed by ACL";
        return {
          get: async (key: string) => data.get(key),
          set: async (key: string, value: unknown) => void data.set(key, value),
          save: async () => void saves.push(Object.fromEntries(data)),
        };
      },
    },
    os: {
      locale: async () => {
        if (locale === undefined) throw "Command plugin:os|locale not allowed by ACL";
        return locale;
      },
    },
  };
  (window as unknown as Record<string, unknown>).__QUORVEL_BRIDGE__ = bridge;
  return { data, loads, saves };
}

beforeEach(() => {
  window.localStorage.clear();
  applyLanguage("en");
  document.documentElement.lang = "";
});

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__QUORVEL_BRIDGE__;
  window.localStorage.clear();
  vi.restoreAllMocks();
});

describe("initI18n", () => {
  const cases: {
    name: string;
    stored?: unknown;
    local?: string;
    locale?: unknown;
    storeFails?: boolean;
    noBridge?: boolean;
    want: string;
    source: string;
  }[] = [
    { name: "the choice in the store", stored: "de", locale: "en-US", want: "de", source: "store" },
    { name: "the store before local storage", stored: "en", local: "de", want: "en", source: "store" },
    { name: "local storage when the store has none", local: "de", want: "de", source: "local-storage" },
    { name: "local storage when the store is refused", storeFails: true, local: "de", want: "de", source: "local-storage" },
    { name: "a stored language without texts counts as none", stored: "fr", local: "xx", locale: "de-AT", want: "de", source: "system" },
    { name: "the system locale when nothing is stored", locale: "de_DE.UTF-8", want: "de", source: "system" },
    { name: "English when the locale query is refused", want: "en", source: "default" },
    { name: "English for a locale without texts", locale: "fr-FR", want: "en", source: "default" },
    { name: "English for a locale answer that is no text", locale: { tag: "de" }, want: "en", source: "default" },
    { name: "local storage, then English, without any bridge object", noBridge: true, local: "de", want: "de", source: "local-storage" },
    { name: "English without any bridge object or stored choice", noBridge: true, want: "en", source: "default" },
  ];
  it.each(cases)("$name", async ({ stored, local, locale, storeFails, noBridge, want, source }) => {
    if (!noBridge) installBridge({ stored, locale, storeFails });
    if (local !== undefined) window.localStorage.setItem(LOCAL_STORAGE_KEY, local);
    expect(await initI18n()).toEqual({ language: want, source });
    expect(document.documentElement.lang).toBe(want);
  });

  it("reads the web interface's own store file", async () => {
    const bridge = installBridge({});
    await initI18n();
    expect(bridge.loads).toEqual([STORE_FILE]);
    expect(STORE_FILE).toBe("quorvel.global.dat");
    expect(LOCAL_STORAGE_KEY.startsWith("quorvel.")).toBe(true);
  });
});

describe("chooseLanguage", () => {
  it("switches the texts and the document's language and keeps the choice in both places", async () => {
    const bridge = installBridge({});
    await chooseLanguage("de");
    expect(document.documentElement.lang).toBe("de");
    expect(t("status.connected")).toBe("verbunden");
    expect(window.localStorage.getItem(LOCAL_STORAGE_KEY)).toBe("de");
    expect(bridge.saves).toEqual([{ [STORE_KEY]: "de" }]);
    // The next start finds it.
    applyLanguage("en");
    expect((await initI18n()).language).toBe("de");
  });

  it("still switches and keeps the choice locally when the store refuses", async () => {
    installBridge({ storeFails: true });
    await expect(chooseLanguage("de")).rejects.toContain("not allowed");
    expect(document.documentElement.lang).toBe("de");
    expect(window.localStorage.getItem(LOCAL_STORAGE_KEY)).toBe("de");
  });
});

describe("texts", () => {
  it("fills in values and keeps unknown markers", () => {
    applyLanguage("de");
    expect(t("files.notInstalled", { app: "code" })).toBe("code ist nicht installiert.");
    expect(t("files.notInstalled")).toBe("{app} ist nicht installiert.");
  });

  it.each([
    ["de", "de"],
    ["DE-ch", "de"],
    ["en_GB", "en"],
    ["english", null],
    ["", null],
    [null, null],
  ])("language of %j is %j", (value, want) => {
    expect(languageOf(value)).toBe(want);
  });
});
