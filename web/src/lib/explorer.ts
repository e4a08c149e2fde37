import { commands } from "./bindings";

// The file explorer's talk with the server (the folder listing) and with the
// shell (opening an entry).

export const DIRECTORY_HEADER = "x-quorvel-directory";
export const LISTING_PATH = "/file/list";

export interface FolderEntry {
  name: string;
  path: string;
  type: "directory" | "file" | "other";
}

export interface FolderListing {
  entries: FolderEntry[];
  truncated: boolean;
}

// Reads the server's answer; anything that is not a listing is an error, and
// entries that are not well-formed are left out.
export function readListing(answer: unknown): FolderListing {
  if (typeof answer !== "object" || answer === null || !Array.isArray((answer as { entries?: unknown }).entries)) {
    throw new Error("the server's answer is not a folder listing");
  }
  const entries: FolderEntry[] = [];
  for (const item of (answer as { entries: unknown[] }).entries) {
    if (typeof item !== "object" || item === null) continue;
    const { name, path, type } = item as Record<string, unknown>;
    if (typeof name !== "string" || typeof path !== "string" || name.length === 0) continue;
    entries.push({ name, path, type: type === "directory" || type === "file" ? type : "other" });
  }
  return { entries, truncated: (answer as { truncated?: unknown }).truncated === true };
}

// Lists one folder through the server. The path travels percent-encoded, so
// that any file name fits into a header value.
export async function listFolder(
  client: { request(path: string, init?: RequestInit): Promise<Response> },
  folder: string,
): Promise<FolderListing> {
  const response = await client.request(LISTING_PATH, {
    method: "GET",
    headers: { [DIRECTORY_HEADER]: encodeURIComponent(folder) },
  });
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok) {
    const error = typeof body === "object" && body !== null ? (body as { error?: unknown }).error : null;
    throw new Error(typeof error === "string" ? error : `HTTP ${response.status}`);
  }
  return readListing(body);
}

export interface ShellOpeners {
  checkAppExists(appName: string): Promise<boolean>;
  resolveAppPath(appName: string): Promise<string | null>;
  openPath(path: string, appName: string | null): Promise<null>;
  wslPath(path: string, mode: "windows" | "linux" | null): Promise<string>;
}

export type OpenOutcome = { ok: true; path: string; app: string | null } | { ok: false; reason: "not-installed" | "failed"; error?: string };

// Opens a listed entry. Without an application ("open") the system's default
// handler opens it; with one ("open with") the application must exist, and
// the path the shell resolves for it is preferred over the bare name. In WSL
// mode the server's paths are Linux paths and are turned into Windows form
// first.
export async function openEntry(
  path: string,
  appName: string | null,
  wsl: boolean,
  shell: ShellOpeners = commands,
): Promise<OpenOutcome> {
  try {
    const target = wsl ? await shell.wslPath(path, "windows") : path;
    const name = appName?.trim() ?? "";
    if (name.length === 0) {
      await shell.openPath(target, null);
      return { ok: true, path: target, app: null };
    }
    if (!(await shell.checkAppExists(name))) return { ok: false, reason: "not-installed" };
    const program = (await shell.resolveAppPath(name)) ?? name;
    await shell.openPath(target, program);
    return { ok: true, path: target, app: program };
  } catch (error) {
    return { ok: false, reason: "failed", error: String(error) };
  }
}

