import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { LoadingView } from "./components/LoadingView";
import { UpdateStatusView } from "./components/UpdateStatusView";
import { initI18n } from "./i18n";
import { HealthMonitor, serverHealthCheck } from "./lib/health";
import { createServerClient } from "./lib/serverClient";
import { afterFirstFrame, announceStartupComplete, isLoadingPath } from "./lib/startup";
import { checkForUpdates, runUpdater, START_CHECK_DELAY_MS } from "./lib/updater";
// Read before the first server request replaces the injected object.
import "./lib/wsl";
import "./index.css";

// The shell shows this one page in both of its windows: the main window at
// "/" and the loading window at "/loading".
const root = document.getElementById("root");
// The language comes from the store or the system after the first render;
// the page shows English until then and follows when it is known.
void initI18n();
if (root) {
  if (isLoadingPath(window.location.pathname)) {
    createRoot(root).render(
      <StrictMode>
        <LoadingView />
      </StrictMode>,
    );
  } else {
    // Started here rather than in a component, so that React's double
    // mounting in development cannot start anything twice. None of it shows
    // in the first frame: it starts after that frame, which would otherwise
    // also wait for the shell's answers.
    const client = createServerClient();
    const health = new HealthMonitor(serverHealthCheck(client));
    afterFirstFrame(() => {
      void announceStartupComplete();
      health.start();
      setTimeout(() => void runUpdater(), START_CHECK_DELAY_MS);
    });
    createRoot(root).render(
      <StrictMode>
        <App client={client} health={health} onCheckUpdates={() => void checkForUpdates()} />
        <UpdateStatusView />
      </StrictMode>,
    );
  }
}
