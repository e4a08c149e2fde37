import { useSyncExternalStore } from "react";

import { StatusBar } from "./components/StatusBar";
import { UnavailableScreen } from "./components/UnavailableScreen";
import { currentPlatform } from "./lib/connection";
import type { HealthMonitor } from "./lib/health";
import type { ServerClient } from "./lib/serverClient";
import { updaterEnabled } from "./lib/updater";

// The main page: the workspace, the server's status bar and, when the server
// cannot be reached at all, the unavailable screen with its retry button.
export function App({ client, health }: { client: ServerClient; health: HealthMonitor }) {
  const state = useSyncExternalStore(health.subscribe, health.getSnapshot);
  const serverURL = client.current()?.serverURL ?? null;

  return (
    <div className="app-frame">
      {state.kind === "unavailable" ? (
        <UnavailableScreen serverURL={serverURL} onRetry={() => health.retry()} />
      ) : (
        <main className="app">
          <h1>Quorvel Go</h1>
          <dl className="host-info">
            <dt>Platform</dt>
            <dd data-testid="platform">{currentPlatform()}</dd>
            <dt>Updater</dt>
            <dd data-testid="updater">{updaterEnabled ? "on" : "off"}</dd>
          </dl>
        </main>
      )}
      <StatusBar state={state} serverURL={serverURL} />
    </div>
  );
}
