import { t, useLanguage } from "../i18n";
import type { HealthState } from "../lib/health";

// The small bar at the bottom of the main page: whether the server answers,
// and where it listens. It shows the URL only, never the credentials.
export function StatusBar({ state, serverURL }: { state: HealthState; serverURL: string | null }) {
  useLanguage();
  const connected = state.kind === "connected";
  return (
    <footer className={`status-bar ${connected ? "is-connected" : "is-disconnected"}`} data-testid="status-bar">
      <span className="status-dot" aria-hidden="true" />
      <span data-testid="server-status">{connected ? t("status.connected") : t("status.disconnected")}</span>
      {serverURL !== null && (
        <span className="status-url" data-testid="server-url">
          {serverURL}
        </span>
      )}
    </footer>
  );
}
