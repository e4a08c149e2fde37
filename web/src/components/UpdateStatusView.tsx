import { useSyncExternalStore } from "react";

import { updateStatus } from "../lib/updater";

// The update flow's visible part: the download's progress bar, the
// installation and restart notes, and failures of a confirmed update or of a
// check the user asked for. Nothing while the flow is idle.
const boxStyle = { display: "flex", gap: "0.75em", alignItems: "center", padding: "0.5em 1em" } as const;

export function UpdateStatusView() {
  const state = useSyncExternalStore(updateStatus.subscribe, updateStatus.getSnapshot);
  switch (state.kind) {
    case "idle":
      return null;
    case "checking":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          Checking for updates…
        </div>
      );
    case "upToDate":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          Quorvel Go is up to date.
          <button type="button" onClick={updateStatus.dismiss}>
            OK
          </button>
        </div>
      );
    case "downloading":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          <span>Downloading Quorvel Go {state.version}…</span>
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
          Installing Quorvel Go {state.version}…
        </div>
      );
    case "restarting":
      return (
        <div className="update-status" style={boxStyle} role="status" data-testid="update-status">
          Restarting Quorvel Go {state.version}…
        </div>
      );
    case "failed":
      return (
        <div className="update-status is-failed" style={boxStyle} role="alert" data-testid="update-status">
          {state.message}
          <button type="button" onClick={updateStatus.dismiss}>
            Dismiss
          </button>
        </div>
      );
  }
}
