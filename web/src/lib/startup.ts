import { commands, events, type InitStep } from "./bindings";
import { Channel } from "./bridge";

// The shell's loading window stays open until a page emits
// "loading-window-complete", and only the main window may emit events. So the
// main page waits for the shell's start-up to finish (`await_initialization`
// answers once the phase is "done") and then emits the event, once per page
// load. The loading page only follows the phase for its own display.

export type StartupPhase = InitStep["phase"];

export const LOADING_PATH = "/loading";

export function isLoadingPath(pathname: string): boolean {
  const trimmed = pathname.replace(/\/+$/, "");
  return trimmed === LOADING_PATH;
}

function phaseChannel(onPhase?: (phase: StartupPhase) => void): Channel<InitStep> {
  return new Channel<InitStep>((step) => {
    if (onPhase && step && typeof step.phase === "string") onPhase(step.phase);
  });
}

// How long work kept for after the first frame waits at most: a page whose
// window is hidden or minimised draws no frame, as animation frames are held
// back there.
export const FIRST_FRAME_WAIT_MS = 1000;

// Runs `work` once, after the page's first frame has been drawn, so that the
// first frame waits neither for it nor for the shell's answers to it; or after
// FIRST_FRAME_WAIT_MS when no frame comes.
export function afterFirstFrame(work: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    work();
  };
  const fallback = setTimeout(run, FIRST_FRAME_WAIT_MS);
  // The frame's callbacks run before it is drawn: the task after them comes
  // once it is.
  requestAnimationFrame(() => setTimeout(run, 0));
}

let completion: Promise<boolean> | null = null;

// Run by the main page. Resolves true once the event has been emitted, false
// when start-up could not be awaited or the emission failed; the page keeps
// working either way. Calling it again returns the first call's promise, so
// the event is never emitted twice by one page.
export function announceStartupComplete(onPhase?: (phase: StartupPhase) => void): Promise<boolean> {
  completion ??= (async () => {
    try {
      await commands.awaitInitialization(phaseChannel(onPhase));
    } catch (error) {
      console.warn("Start-up could not be awaited:", error);
      return false;
    }
    try {
      await events.loadingWindowComplete.emit(null);
      return true;
    } catch (error) {
      console.warn("Could not emit loading-window-complete:", error);
      return false;
    }
  })();
  return completion;
}

// Run by the loading page: reports each start-up phase it receives and "done"
// once start-up has finished. It never emits an event.
export async function followStartup(onPhase: (phase: StartupPhase) => void): Promise<void> {
  try {
    await commands.awaitInitialization(phaseChannel(onPhase));
    onPhase("done");
  } catch {
    // The loading page has nothing better to show than its default text.
  }
}
