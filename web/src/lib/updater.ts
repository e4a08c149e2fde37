import { commands } from "./bindings";
import { Channel, invoke } from "./bridge";
import { readUpdaterEnabled } from "./host";
import { t } from "../i18n";

// Whether the shell offers self-updates. Read once, when this module loads:
// the page replaces `window.__QUORVEL__` with its connection record at its
// first server request, and the flag would be gone if it were read later.
export const updaterEnabled: boolean = readUpdaterEnabled(window.__QUORVEL__);

// A newer release, as the shell's updater describes it; `rid` names it in
// the updater's later calls.
export interface AvailableUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// What the update flow is doing, for the page to show.
export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "upToDate" }
  | { kind: "downloading"; version: string; received: number; total: number | null }
  | { kind: "installing"; version: string }
  | { kind: "restarting"; version: string }
  | { kind: "failed"; message: string };

type Listener = () => void;

// The flow's current state, in the shape React's external-store hook reads.
class UpdateStatus {
  #state: UpdateState = { kind: "idle" };
  readonly #listeners = new Set<Listener>();

  subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): UpdateState => this.#state;

  set(state: UpdateState): void {
    this.#state = state;
    for (const listener of Array.from(this.#listeners)) listener();
  }

  // A shown failure or "up to date" note goes away when the user dismisses it.
  dismiss = (): void => {
    if (this.#state.kind === "failed" || this.#state.kind === "upToDate") this.set({ kind: "idle" });
  };
}

export const updateStatus = new UpdateStatus();

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function question(update: AvailableUpdate): string {
  const notes = update.body?.trim();
  return [
    t("update.available", { version: update.version, current: update.currentVersion }),
    notes ? `\n${notes}\n` : "",
    t("update.ask"),
  ]
    .filter((line) => line !== "")
    .join("\n");
}

// Asks through the dialog plugin; a dialog that cannot be shown counts as no.
async function userAccepts(update: AvailableUpdate): Promise<boolean> {
  try {
    const answer = await invoke<string>("plugin:dialog|message", {
      message: question(update),
      title: t("update.title"),
      kind: "info",
      buttons: "YesNo",
    });
    return answer === "Yes";
  } catch (error) {
    console.error("the update question could not be shown:", error);
    return false;
  }
}

// The server is stopped before the installation replaces its program and
// again before the relaunch; when there is no server to stop, that is fine.
async function stopServer(): Promise<void> {
  try {
    await commands.killSidecar();
  } catch (error) {
    console.warn("kill_sidecar failed:", error);
  }
}

function forget(update: AvailableUpdate): void {
  invoke("plugin:resources|close", { rid: update.rid }).catch(() => {});
}

async function updateFlow(userRequested: boolean): Promise<void> {
  if (userRequested) updateStatus.set({ kind: "checking" });
  let update: AvailableUpdate | null;
  try {
    update = await invoke<AvailableUpdate | null>("plugin:updater|check");
  } catch (error) {
    // At start (offline, say) a failed check is nobody's business but the
    // console's; on the user's request it is shown.
    if (userRequested) {
      updateStatus.set({ kind: "failed", message: t("update.checkFailed", { error: errorText(error) }) });
    } else {
      console.error("update check failed:", error);
    }
    return;
  }
  if (!update) {
    updateStatus.set(userRequested ? { kind: "upToDate" } : { kind: "idle" });
    return;
  }
  if (!(await userAccepts(update))) {
    updateStatus.set({ kind: "idle" });
    forget(update);
    return;
  }

  const version = update.version;
  let received = 0;
  let total: number | null = null;
  updateStatus.set({ kind: "downloading", version, received, total });
  const onEvent = new Channel<DownloadEvent>((message) => {
    if (message.event === "Started") total = message.data.contentLength ?? null;
    else if (message.event === "Progress") received += message.data.chunkLength;
    updateStatus.set({ kind: "downloading", version, received, total });
  });
  try {
    await invoke("plugin:updater|download", { rid: update.rid, onEvent });
  } catch (error) {
    updateStatus.set({ kind: "failed", message: t("update.downloadFailed", { error: errorText(error) }) });
    forget(update);
    return;
  }

  updateStatus.set({ kind: "installing", version });
  await stopServer();
  try {
    await invoke("plugin:updater|install", { rid: update.rid });
  } catch (error) {
    // The installation is unchanged, but the server was stopped for it and
    // only a new start of the application brings it back.
    updateStatus.set({
      kind: "failed",
      message: t("update.installFailed", { error: errorText(error), current: update.currentVersion }),
    });
    forget(update);
    return;
  }
  updateStatus.set({ kind: "restarting", version });
  await stopServer();
  try {
    await invoke("plugin:process|restart", {});
  } catch (error) {
    updateStatus.set({
      kind: "failed",
      message: t("update.restartFailed", { version, error: errorText(error) }),
    });
  }
}

// How long after the page's first frame the quiet check at start waits. The
// check reaches out of the machine, and its first request loads the system's
// proxy configuration in the shell (on a desktop without a session bus, by
// forking the shell): the page draws its content first.
export const START_CHECK_DELAY_MS = 2000;

let running: Promise<void> | null = null;

// The update flow: check, ask, download with progress, install, relaunch.
// Quiet at start; `userRequested` shows a failed check and "up to date".
// Does nothing when the shell offers no updates; one flow runs at a time.
export function runUpdater(options: { userRequested?: boolean } = {}): Promise<void> {
  if (!updaterEnabled) return Promise.resolve();
  if (!running) {
    running = updateFlow(options.userRequested === true).finally(() => {
      running = null;
    });
  }
  return running;
}

// For the information view's "check for updates" action.
export function checkForUpdates(): Promise<void> {
  return runUpdater({ userRequested: true });
}
