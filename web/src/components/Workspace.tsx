import { lazy, Suspense, useMemo, useState, type ComponentType, type ReactNode } from "react";

import { t, useLanguage, type MessageKey } from "../i18n";
import type { ServerClient } from "../lib/serverClient";
import { wslEnabled } from "../lib/wsl";
import { InfoView } from "./InfoView";
import { PanelBoundary } from "./PanelBoundary";

type PanelId = "info" | "terminal" | "files" | "capture";

export interface PanelProps {
  client: ServerClient;
  wsl: boolean;
  visible: boolean;
}

// The three tool panels are separate bundles, fetched the first time the user
// opens each one; a retry after a failed load asks for the bundle again.
const loaders: Record<Exclude<PanelId, "info">, () => Promise<{ default: ComponentType<PanelProps> }>> = {
  terminal: () => import("./panels/TerminalPanel"),
  files: () => import("./panels/FileExplorer"),
  capture: () => import("./panels/ScreenCapture"),
};

const PANELS: { id: PanelId; label: MessageKey }[] = [
  { id: "info", label: "workspace.info" },
  { id: "terminal", label: "workspace.terminal" },
  { id: "files", label: "workspace.files" },
  { id: "capture", label: "workspace.capture" },
];

function LazyPanel({ id, props }: { id: Exclude<PanelId, "info">; props: PanelProps }) {
  const [attempt, setAttempt] = useState(0);
  const Panel = useMemo(() => lazy(loaders[id]), [id, attempt]);
  return (
    <PanelBoundary onRetry={() => setAttempt((n) => n + 1)}>
      <Suspense fallback={<p className="panel-loading">{t("panel.loading")}</p>}>
        <Panel {...props} />
      </Suspense>
    </PanelBoundary>
  );
}

// The workspace: a row of panel buttons and the open panel. A panel stays
// mounted once opened, so that the terminal keeps its session while another
// panel is shown.
export function Workspace({
  client,
  platform,
  updaterEnabled,
  onCheckUpdates,
}: {
  client: ServerClient;
  platform: string;
  updaterEnabled: boolean;
  onCheckUpdates?: () => void;
}) {
  useLanguage();
  const [active, setActive] = useState<PanelId>("info");
  const [opened, setOpened] = useState<ReadonlySet<PanelId>>(() => new Set<PanelId>(["info"]));

  const open = (id: PanelId) => {
    setActive(id);
    setOpened((previous) => (previous.has(id) ? previous : new Set([...previous, id])));
  };

  const body = (id: PanelId): ReactNode => {
    if (id === "info")
      return <InfoView platform={platform} updaterEnabled={updaterEnabled} onCheckUpdates={onCheckUpdates} />;
    return <LazyPanel id={id} props={{ client, wsl: wslEnabled, visible: active === id }} />;
  };

  return (
    <main className="workspace">
      <nav className="workspace-nav" aria-label={t("workspace.panels")}>
        {PANELS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            data-testid={`open-${id}`}
            className={active === id ? "is-active" : undefined}
            aria-pressed={active === id}
            onClick={() => open(id)}
          >
            {t(label)}
          </button>
        ))}
      </nav>
      {PANELS.filter(({ id }) => opened.has(id)).map(({ id }) => (
        <section key={id} className="workspace-panel" data-testid={`panel-${id}`} hidden={active !== id}>
          {body(id)}
        </section>
      ))}
    </main>
  );
}
