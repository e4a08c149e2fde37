import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { applyLanguage, chooseLanguage, initI18n, languageOf, LOCAL_STORAGE_KEY, STORE_FILE, STORE_KEY, t } from ".";

// The shell's bridge with the key-value store's and the operating-system
// plugin's commands as the shell answers them; the locale query is refused
// the way the permission table refuses it.
let fake: FakeBridge | undefined;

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
  const rid = 7;
  const ownRid = (args: Record<string, unknown>) => {
    if (args.rid !== rid) throw `no store with id ${String(args.rid)}`;
  };
  fake = installFakeBridge({
    "plugin:store|load": (args) => {
      loads.push(String(args.path));
      if (storeFails) throw "Command plugin:store|load not allowed by ACL";
      return { rid, path: args.path };
    },
    "plugin:store|get": (args) => {
      ownRid(args);
      const key = String(args.key);
      return [data.has(key) ? data.get(key) : null, data.has(key)];
    },
    "plugin:store|set": (args) => {
      ownRid(args);
      data.set(String(args.key), args.value);
      return null;
    },
    "plugin:store|save": (args) => {
      ownRid(args);
      saves.push(Object.fromEntries(data));
      return null;
    },
    "plugin:os|locale": () => {
      if (locale === undefined) throw "Command plugin:os|locale not allowed by ACL";
      return locale;
    },
  });
  return { data, loads, saves };
}

beforeEach(() => {
  window.localStorage.clear();
  applyLanguage("en");
  document.documentElement.lang = "";
});

afterEach(() => {
  fake?.uninstall();
  fake = undefined;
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
    expect(fake?.invoked[0].args).toEqual({ path: STORE_FILE, options: { autoSave: false } });
    expect(STORE_FILE).toBe("quorvel.global.dat");
    expect(LOCAL_STORAGE_KEY.startsWith("quorvel.")).toBe(true);
  });
});

describe("the calls", () => {
  it("go through the internal calling interface, never the global bridge object", async () => {
    installBridge({ locale: "de-DE" });
    await initI18n();
    await chooseLanguage("en");
    expect(fake?.invoked.map((call) => [call.cmd, call.via])).toEqual([
      ["plugin:store|load", "internals"],
      ["plugin:store|get", "internals"],
      ["plugin:os|locale", "internals"],
      ["plugin:store|load", "internals"],
      ["plugin:store|set", "internals"],
      ["plugin:store|save", "internals"],
    ]);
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
