// What the shell tells the page before any of the page's own scripts run: it
// injects `window.__QUORVEL__` into every window it opens. A page opened in an
// ordinary browser (the development server) has no such object, so every
// field has a default.

export interface QuorvelHostObject {
  updaterEnabled?: unknown;
  wsl?: unknown;
  platform?: unknown;
}

declare global {
  interface Window {
    __QUORVEL__?: QuorvelHostObject;
  }
}

export interface HostInfo {
  updaterEnabled: boolean;
  wsl: boolean;
  platform: string;
}

export const DEFAULT_PLATFORM = "desktop-command";

// Reads the injected object leniently: a missing or mistyped field takes its
// default instead of failing the page.
export function readHostInfo(host: QuorvelHostObject | undefined | null): HostInfo {
  const source = host ?? {};
  return {
    updaterEnabled: source.updaterEnabled === true,
    wsl: source.wsl === true,
    platform:
      typeof source.platform === "string" && source.platform.length > 0
        ? source.platform
        : DEFAULT_PLATFORM,
  };
}
