import { useSyncExternalStore } from "react";

import { bridgeAvailable, invoke } from "../lib/bridge";
import { de, en, type MessageKey } from "./messages";

export type { MessageKey } from "./messages";

// The page's language. The user's choice is kept in the web interface's
// store file (through the key-value store's commands) and, as a second place
// that works without the shell, in local storage. The store and the system
// locale are reached through the framework's internal calling interface.

export type Language = "en" | "de";
export const LANGUAGES: readonly Language[] = ["en", "de"];
export const STORE_FILE = "quorvel.global.dat";
export const STORE_KEY = "language";
export const LOCAL_STORAGE_KEY = "quorvel.language";

const tables: Record<Language, Record<MessageKey, string>> = { en, de };

let current: Language = "en";
const listeners = new Set<() => void>();

// "de", "de-DE", "de_AT" -> "de"; a language this page has no texts for -> null.
export function languageOf(value: unknown): Language | null {
  if (typeof value !== "string") return null;
  const primary = value.trim().toLowerCase().split(/[-_.@]/)[0];
  return (LANGUAGES as readonly string[]).includes(primary) ? (primary as Language) : null;
}

export function t(key: MessageKey, values: Record<string, string> = {}): string {
  const text = tables[current][key] ?? en[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? values[name] : whole));
}

export function currentLanguage(): Language {
  return current;
}

export function applyLanguage(language: Language): void {
  current = language;
  document.documentElement.lang = language;
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Re-renders the component when the language changes.
export function useLanguage(): Language {
  return useSyncExternalStore(subscribe, currentLanguage);
}

// The web interface's store file, open for this page; null outside the
// shell. Rejects with the store's error text.
interface StoreHandle {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

async function openStore(): Promise<StoreHandle | null> {
  if (!bridgeAvailable()) return null;
  const { rid } = await invoke<{ rid: number }>("plugin:store|load", { path: STORE_FILE, options: { autoSave: false } });
  return {
    get: async (key) => {
      const [value, exists] = await invoke<[unknown, boolean]>("plugin:store|get", { rid, key });
      return exists ? value : undefined;
    },
    set: async (key, value) => {
      await invoke("plugin:store|set", { rid, key, value: value === undefined ? null : value });
    },
    save: async () => {
      await invoke("plugin:store|save", { rid });
    },
  };
}

async function fromStore(): Promise<Language | null> {
  try {
    const store = await openStore();
    return store ? languageOf(await store.get(STORE_KEY)) : null;
  } catch {
    return null;
  }
}

function fromLocalStorage(): Language | null {
  try {
    return languageOf(window.localStorage.getItem(LOCAL_STORAGE_KEY));
  } catch {
    return null;
  }
}

// The system locale through the operating-system interface; the shell's
// permission table refuses that call, and a refusal counts as no answer.
async function fromSystem(): Promise<Language | null> {
  try {
    return languageOf(await invoke<unknown>("plugin:os|locale"));
  } catch {
    return null;
  }
}

export type LanguageSource = "store" | "local-storage" | "system" | "default";

// Chooses the page's language once at start: the stored choice, else the
// system locale, else English. Never rejects.
export async function initI18n(): Promise<{ language: Language; source: LanguageSource }> {
  let language: Language | null = await fromStore();
  let source: LanguageSource = "store";
  if (language === null) {
    language = fromLocalStorage();
    source = "local-storage";
  }
  if (language === null) {
    language = await fromSystem();
    source = "system";
  }
  if (language === null) {
    language = "en";
    source = "default";
  }
  applyLanguage(language);
  return { language, source };
}

// The user's choice: shown at once, then kept in both places. Rejects with
// the store's error text when the store could not keep it (local storage
// still does).
export async function chooseLanguage(language: Language): Promise<void> {
  applyLanguage(language);
  try {
    window.localStorage.setItem(LOCAL_STORAGE_KEY, language);
  } catch {
    // Storage may be switched off; the store below still keeps the choice.
  }
  const store = await openStore();
  if (store) {
    await store.set(STORE_KEY, language);
    await store.save();
  }
}
