// What the shell tells the page through `window.__QUORVEL__`. The main window
// injects the object before any of the page's own scripts run; once the page
// has fetched the server's connection data it replaces the object as a whole
// with its connection record (see connection.ts). A page opened in an ordinary
// browser (the development server) has no such object, so every value the
// page reads has a default.
//
// Because the object is replaced, the injected fields do not survive the first
// server request. The page therefore reads `updaterEnabled` exactly once, when
// the updater module loads (updater.ts), and `platform` only from the
// connection record. `wsl` is part of the injected object, but the page has no
// use for it.

export interface QuorvelHostObject {
  updaterEnabled?: unknown;
  wsl?: unknown;
  platform?: unknown;
  serverURL?: unknown;
  username?: unknown;
  password?: unknown;
}

declare global {
  interface Window {
    __QUORVEL__?: QuorvelHostObject;
  }
}

export const DEFAULT_PLATFORM = "desktop-command";

// A missing or mistyped value counts as "off".
export function readUpdaterEnabled(host: QuorvelHostObject | undefined | null): boolean {
  return host?.updaterEnabled === true;
}
