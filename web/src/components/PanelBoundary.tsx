import { Component, type ReactNode } from "react";

import { t } from "../i18n";

// Keeps a panel's failure inside the panel: a panel that throws while
// rendering, or whose bundle cannot be loaded, shows its own error state with
// a retry; the rest of the page goes on.
export class PanelBoundary extends Component<{ children: ReactNode; onRetry: () => void }, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? "unknown error" };
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const message = String(this.state.error);
    const loadFailed = /import|module|fetch/i.test(message);
    return (
      <div className="panel-error" role="alert" data-testid="panel-error">
        <p>{loadFailed ? t("panel.loadError") : t("panel.error")}</p>
        <p className="panel-error-detail">{message}</p>
        <button
          type="button"
          onClick={() => {
            this.setState({ error: null });
            this.props.onRetry();
          }}
        >
          {t("panel.retry")}
        </button>
      </div>
    );
  }
}
