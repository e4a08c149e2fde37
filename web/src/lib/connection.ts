import { DEFAULT_PLATFORM } from "./host";

// The page's connection record: where the local agent server listens and how
// to authenticate. Every server request uses it.
export interface ConnectionRecord {
  serverURL: string;
  username: string;
  password: string;
  platform: string;
}

// Used when the shell does not hand over usable connection data, e.g. in a
// page opened by the development server, or when the command fails.
export const FALLBACK_SERVER_URL = "http://127.0.0.1:3000";
export const FALLBACK_USERNAME = "quorvel";

export function fallbackConnection(): ConnectionRecord {
  return {
    serverURL: FALLBACK_SERVER_URL,
    username: FALLBACK_USERNAME,
    password: "",
    platform: DEFAULT_PLATFORM,
  };
}

// The part of the framework's global script bridge that this module uses.
interface ScriptBridge {
  core?: { invoke?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> };
}

declare global {
  interface Window {
    __QUORVEL_BRIDGE__?: ScriptBridge;
  }
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value.length > 0 ? value : null;
}

// Turns an answer of `get_server_config` into a connection record, or null
// when the answer is not usable: it must carry a URL (under "serverURL", or
// else "serverUrl"), a user name and a password, none of them empty. An empty
// password is refused because the shell always starts the server with one;
// without it every request would fail with 401.
export function acceptServerConfig(answer: unknown): ConnectionRecord | null {
  if (typeof answer !== "object" || answer === null) return null;
  const fields = answer as Record<string, unknown>;
  const serverURL = nonEmptyText(fields.serverURL) ?? nonEmptyText(fields.serverUrl);
  const username = nonEmptyText(fields.username);
  const password = nonEmptyText(fields.password);
  if (serverURL === null || username === null || password === null) return null;
  return {
    serverURL,
    username,
    password,
    platform: nonEmptyText(fields.platform) ?? DEFAULT_PLATFORM,
  };
}

// The record that last replaced `window.__QUORVEL__`, if any.
let replacedRecord: ConnectionRecord | null = null;

// The platform as the page knows it: only from the record that replaced
// `window.__QUORVEL__`, never from the injected object.
export function currentPlatform(): string {
  return replacedRecord?.platform ?? DEFAULT_PLATFORM;
}

// Asks the shell for the server's connection data. The command is invoked by
// name through the global script bridge. A usable answer replaces
// `window.__QUORVEL__` as a whole and is returned; anything else (no bridge, a
// rejected call, an incomplete answer) yields the fallback record and leaves
// the object alone. Never rejects.
export async function actualPull(): Promise<ConnectionRecord> {
  let answer: unknown = null;
  try {
    const bridge = window.__QUORVEL_BRIDGE__;
    if (bridge?.core && typeof bridge.core.invoke === "function") {
      answer = await bridge.core.invoke("get_server_config");
    }
  } catch {
    answer = null;
  }
  const record = acceptServerConfig(answer);
  if (record === null) return fallbackConnection();
  replacedRecord = record;
  window.__QUORVEL__ = { ...record };
  return record;
}

// The value of the Authorization header for the record: Basic authentication
// over the UTF-8 bytes of "username:password".
export function basicAuthorization(record: Pick<ConnectionRecord, "username" | "password">): string {
  const bytes = new TextEncoder().encode(`${record.username}:${record.password}`);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}
