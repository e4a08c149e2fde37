import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { LoadingView } from "./components/LoadingView";
import { UpdateStatusView } from "./components/UpdateStatusView";
import { HealthMonitor, serverHealthCheck } from "./lib/health";
import { createServerClient } from "./lib/serverClient";
import { announceStartupComplete, isLoadingPath } from "./lib/startup";
import { runUpdater } from "./lib/updater";
import "./index.css";

// The shell shows this one page in both of its windows: the main window at
// "/" and the loading window at "/loading".
const root = document.getElementById("root");
if (root) {
  if (isLoadingPath(window.location.pathname)) {
    createRoot(root).render(
      <StrictMode>
        <LoadingView />
      </StrictMode>,
    );
  } else {
    // Started here rather than in a component, so that React's double
    // mounting in development cannot start anything twice.
    void announceStartupComplete();
    const client = createServerClient();
    const health = new HealthMonitor(serverHealthCheck(client));
    health.start();
    void runUpdater();
    createRoot(root).render(
      <StrictMode>
        <App client={client} health={health} />
        <UpdateStatusView />
      </StrictMode>,
    );
  }
}
