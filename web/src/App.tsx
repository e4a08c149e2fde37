import { useSyncExternalStore } from "react";

import { Notices } from "./components/Notices";
import { StatusBar } from "./components/StatusBar";
import { UnavailableScreen } from "./components/UnavailableScreen";
import { Workspace } from "./components/Workspace";
import { useLanguage } from "./i18n";
import { currentPlatform } from "./lib/connection";
import type { HealthMonitor } from "./lib/health";
import type { ServerClient } from "./lib/serverClient";
import { updaterEnabled } from "./lib/updater";

// The main page: the workspace, the server's status bar and, when the server
// cannot be reached at all, the unavailable screen with its retry button.
// `onCheckUpdates` is the updater's "check for updates" action, shown in the
// information view when given.
export function App({
  client,
  health,
  onCheckUpdates,
}: {
  client: ServerClient;
  health: HealthMonitor;
  onCheckUpdates?: () => void;
}) {
  useLanguage();
  const state = useSyncExternalStore(health.subscribe, health.getSnapshot);
  const serverURL = client.current()?.serverURL ?? null;

  return (
    <div className="app-frame">
      <header className="app-header">
        <h1>Quorvel Go</h1>
      </header>
      <Notices />
      {state.kind === "unavailable" ? (
        <UnavailableScreen serverURL={serverURL} onRetry={() => health.retry()} />
      ) : (
        <Workspace
          client={client}
          platform={currentPlatform()}
          updaterEnabled={updaterEnabled}
          onCheckUpdates={onCheckUpdates}
        />
      )}
      <StatusBar state={state} serverURL={serverURL} />
    </div>
  );
}
