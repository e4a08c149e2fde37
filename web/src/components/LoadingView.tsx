import { useEffect, useState } from "react";

import { t, useLanguage, type MessageKey } from "../i18n";
import { followStartup, type StartupPhase } from "../lib/startup";

const PHASE_TEXT: Record<StartupPhase, MessageKey> = {
  server_waiting: "loading.server_waiting",
  sqlite_waiting: "loading.sqlite_waiting",
  done: "loading.done",
};

// The page of the loading window. It follows the start-up phase when the
// shell lets it; the main page tells the shell when this window may close.
export function LoadingView() {
  useLanguage();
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
      <p className="loading-title">{t("loading.title")}</p>
      {phase !== null && (
        <p className="loading-phase" data-testid="loading-phase">
          {phase in PHASE_TEXT ? t(PHASE_TEXT[phase]) : phase}
        </p>
      )}
    </main>
  );
}
