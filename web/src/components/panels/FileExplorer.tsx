import { useCallback, useEffect, useState } from "react";

import { t, useLanguage } from "../../i18n";
import { openDirectoryDialog } from "../../lib/dialog";
import { listFolder, openEntry, type FolderEntry, type FolderListing } from "../../lib/explorer";
import { showNotice } from "../../lib/notices";
import type { PanelProps } from "../Workspace";

type Listing = { kind: "loading" } | { kind: "ready"; listing: FolderListing } | { kind: "error"; error: string };

// Reports the outcome of an open through the page's notices.
async function openAndReport(path: string, appName: string | null, wsl: boolean) {
  const outcome = await openEntry(path, appName, wsl);
  if (outcome.ok) return;
  if (outcome.reason === "not-installed") showNotice(t("files.notInstalled", { app: appName ?? "" }));
  else showNotice(t("files.openError", { path, error: outcome.error ?? "" }));
}

function EntryActions({ entry, wsl }: { entry: FolderEntry; wsl: boolean }) {
  const [choosing, setChoosing] = useState(false);
  const [app, setApp] = useState("");
  if (choosing) {
    return (
      <form
        className="open-with"
        onSubmit={(event) => {
          event.preventDefault();
          setChoosing(false);
          void openAndReport(entry.path, app, wsl);
        }}
      >
        <label>
          {t("files.appName")}{" "}
          <input value={app} placeholder={t("files.appPlaceholder")} onChange={(event) => setApp(event.target.value)} autoFocus />
        </label>
        <button type="submit" disabled={app.trim().length === 0}>
          {t("files.openWithConfirm")}
        </button>
        <button type="button" onClick={() => setChoosing(false)}>
          {t("files.cancel")}
        </button>
      </form>
    );
  }
  return (
    <span className="entry-actions">
      <button type="button" onClick={() => void openAndReport(entry.path, null, wsl)}>
        {t("files.open")}
      </button>
      <button type="button" onClick={() => setChoosing(true)}>
        {t("files.openWith")}
      </button>
    </span>
  );
}

// One folder of the tree: listed through the server when first expanded.
function FolderNode({ path, client, wsl }: { path: string; client: PanelProps["client"]; wsl: boolean }) {
  const [state, setState] = useState<Listing>({ kind: "loading" });
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());

  const load = useCallback(() => {
    setState({ kind: "loading" });
    listFolder(client, path).then(
      (listing) => setState({ kind: "ready", listing }),
      (error) => setState({ kind: "error", error: error instanceof Error ? error.message : String(error) }),
    );
  }, [client, path]);

  useEffect(load, [load]);

  if (state.kind === "loading") return <p className="tree-note">{t("files.loading")}</p>;
  if (state.kind === "error")
    return (
      <p className="tree-note is-error" role="alert">
        {t("files.listError", { error: state.error })}{" "}
        <button type="button" onClick={load}>
          {t("panel.retry")}
        </button>
      </p>
    );
  if (state.listing.entries.length === 0) return <p className="tree-note">{t("files.empty")}</p>;
  return (
    <ul className="tree">
      {state.listing.entries.map((entry) => {
        const isFolder = entry.type === "directory";
        const open = expanded.has(entry.path);
        return (
          <li key={entry.path} data-testid="tree-entry" data-type={entry.type}>
            <div className="tree-row">
              {isFolder ? (
                <button
                  type="button"
                  className="tree-toggle"
                  aria-expanded={open}
                  onClick={() =>
                    setExpanded((previous) => {
                      const next = new Set(previous);
                      if (!next.delete(entry.path)) next.add(entry.path);
                      return next;
                    })
                  }
                >
                  {open ? "▾" : "▸"} {entry.name}/
                </button>
              ) : (
                <span className="tree-file">{entry.name}</span>
              )}
              <EntryActions entry={entry} wsl={wsl} />
            </div>
            {isFolder && open && <FolderNode path={entry.path} client={client} wsl={wsl} />}
          </li>
        );
      })}
      {state.listing.truncated && <li className="tree-note">{t("files.truncated")}</li>}
    </ul>
  );
}

// The file explorer: a folder the user picks, shown as a tree.
export default function FileExplorer({ client, wsl }: PanelProps) {
  useLanguage();
  const [root, setRoot] = useState<string | null>(null);
  const [dialogError, setDialogError] = useState<string | null>(null);

  const choose = async () => {
    setDialogError(null);
    try {
      const folder = await openDirectoryDialog(t("files.choose"));
      if (folder !== null) setRoot(folder);
    } catch (error) {
      setDialogError(String(error));
    }
  };

  return (
    <div className="explorer-panel">
      <div className="panel-toolbar">
        <button type="button" data-testid="choose-folder" onClick={() => void choose()}>
          {t("files.choose")}
        </button>
        {root !== null && <span className="explorer-root">{root}</span>}
      </div>
      {dialogError !== null && (
        <p className="tree-note is-error" role="alert">
          {t("files.dialogError", { error: dialogError })}
        </p>
      )}
      {root === null ? <p className="tree-note">{t("files.none")}</p> : <FolderNode key={root} path={root} client={client} wsl={wsl} />}
    </div>
  );
}
