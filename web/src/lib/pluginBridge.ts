// The plugin interfaces that the shell's plugin scripts attach to the global
// bridge object `window.__QUORVEL_BRIDGE__`. Any of them may be missing (a
// page outside the shell, or a plugin without its script), so every reader
// here checks before use and callers fall back on their own.

export interface PluginBridge {
  dialog?: { open?: (options: Record<string, unknown>) => Promise<unknown> };
  opener?: { openUrl?: (url: string, openWith?: string) => Promise<unknown> };
}

export function pluginBridge(): PluginBridge | undefined {
  const bridge = (window as unknown as { __QUORVEL_BRIDGE__?: unknown }).__QUORVEL_BRIDGE__;
  return typeof bridge === "object" && bridge !== null ? (bridge as PluginBridge) : undefined;
}
