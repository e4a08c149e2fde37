import { useEffect, useState } from "react";

import { followStartup, type StartupPhase } from "../lib/startup";

const PHASE_TEXT: Record<StartupPhase, string> = {
  server_waiting: "Waiting for the server…",
  sqlite_waiting: "Migrating the database…",
  done: "Ready",
};

// The page of the loading window. It follows the start-up phase when the
// shell lets it; the main page tells the shell when this window may close.
export function LoadingView() {
  const [phase, setPhase] = useState<StartupPhase | null>(null);

  useEffect(() => {
    let active = true;
    void followStartup((next) => {
      if (active) setPhase(next);
    });
    return () => {
      active = false;
    };
  }, []);

  return (
    <main className="loading" data-testid="loading-view">
      <p className="loading-title">Starting Quorvel Go…</p>
      {phase !== null && (
        <p className="loading-phase" data-testid="loading-phase">
          {PHASE_TEXT[phase] ?? phase}
        </p>
      )}
    </main>
  );
}
