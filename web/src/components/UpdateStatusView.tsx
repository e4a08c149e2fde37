import { useSyncExternalStore } from "react";

import { t, useLanguage } from "../i18n";
import { updateStatus } from "../lib/updater";

// The update flow's visible part: the download's progress bar, the
// installation and restart notes, and failures of a confirmed update or of a
// check the user asked for. Nothing while the flow is idle.
const boxStyle = { display: "flex", gap: "0.75em", alignItems: "center", padding: "0.5em 1em" } as const;

export function UpdateStatusView() {
  const state = useSyncExternalStore(updateStatus.subscribe, updateStatus.getSnapshot);
  useLanguage();
  switch (state.kind) {
    case "idle":
      return null;
    case "checking":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          {t("update.checking")}
        </div>
      );
    case "upToDate":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          {t("update.upToDate")}
          <button type="button" onClick={updateStatus.dismiss}>
            {t("update.ok")}
          </button>
        </div>
      );
    case "downloading":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          <span>{t("update.downloading", { version: state.version })}</span>
          {state.total !== null && state.total > 0 ? (
            <progress data-testid="update-progress" value={Math.min(state.received, state.total)} max={state.total} />
          ) : (
            <progress data-testid="update-progress" />
          )}
        </div>
      );
    case "installing":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          {t("update.installing", { version: state.version })}
        </div>
      );
    case "restarting":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          {t("update.restarting", { version: state.version })}
        </div>
      );
    case "failed":
      return (
        <div className="update-status is-failed" style={boxStyle} role="alert" data-testid="update-status">
          {state.message}
          <button type="button" onClick={updateStatus.dismiss}>
            {t("update.dismiss")}
          </button>
        </div>
      );
  }
}
