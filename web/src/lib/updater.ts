import { commands } from "./bindings";
import { Channel, invoke } from "./bridge";
import { readUpdaterEnabled } from "./host";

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
    `Quorvel Go ${update.version} is available (this is ${update.currentVersion}).`,
    notes ? `\n${notes}\n` : "",
    "Download and install it now? The application restarts when the installation is done.",
  ]
    .filter((line) => line !== "")
    .join("\n");
}

// Asks through the dialog plugin; a dialog that cannot be shown counts as no.
async function userAccepts(update: AvailableUpdate): Promise<boolean> {
  try {
    const answer = await invoke<string>("plugin:dialog|message", {
      message: question(update),
      title: "Update available",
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
      updateStatus.set({ kind: "failed", message: `The update check failed: ${errorText(error)}` });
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
    updateStatus.set({ kind: "failed", message: `The update could not be downloaded: ${errorText(error)}` });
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
      message:
        `The update could not be installed: ${errorText(error)}. ` +
        `Quorvel Go ${update.currentVersion} is unchanged; restart it to reconnect to the server.`,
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
      message: `Quorvel Go ${version} is installed, but the restart failed (${errorText(error)}). Quit and start it again.`,
    });
  }
}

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
