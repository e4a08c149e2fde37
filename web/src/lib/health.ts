// The page's own watch over the local agent server's health. Until the
// server has answered once, a failed check is repeated after a growing pause;
// after 30 failures in a row the page gives up and shows that the server is
// unavailable, until the user asks to try again. Once the server has answered,
// it is checked every 10 s and the result is shown in the status bar.

export const HEALTH_PATH = "/global/health";
export const MAX_HEALTH_FAILURES = 30;
export const HEALTH_INTERVAL_MS = 10_000;

// The pause after the given number of failed checks in a row.
export function healthRetryDelay(failures: number): number {
  return Math.min(500 * failures, 3000);
}

export type HealthState =
  | { kind: "checking"; failures: number }
  | { kind: "connected" }
  | { kind: "disconnected" }
  | { kind: "unavailable"; failures: number };

export class HealthMonitor {
  #state: HealthState = { kind: "checking", failures: 0 };
  #listeners = new Set<() => void>();
  #timer: ReturnType<typeof setTimeout> | null = null;
  // Bumped by stop() and retry(), so that a check still in flight when the
  // monitor was stopped or restarted cannot change the state any more.
  #generation = 0;
  #running = false;
  #healthy = false;
  #failures = 0;

  // `check` resolves true when the server answered healthy; false or a
  // rejection count as a failure.
  constructor(private readonly check: () => Promise<boolean>) {}

  get state(): HealthState {
    return this.#state;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): HealthState => this.#state;

  start(): void {
    if (this.#running) return;
    this.#running = true;
    void this.#attempt(this.#generation);
  }

  stop(): void {
    this.#running = false;
    this.#generation += 1;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  // Starts over from the first attempt, as after a fresh start of the page.
  retry(): void {
    this.stop();
    this.#healthy = false;
    this.#failures = 0;
    this.#set({ kind: "checking", failures: 0 });
    this.start();
  }

  #set(state: HealthState): void {
    this.#state = state;
    for (const listener of this.#listeners) listener();
  }

  #schedule(generation: number, ms: number): void {
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#attempt(generation);
    }, ms);
  }

  async #attempt(generation: number): Promise<void> {
    let ok: boolean;
    try {
      ok = await this.check();
    } catch {
      ok = false;
    }
    if (generation !== this.#generation) return;

    if (ok) {
      this.#healthy = true;
      this.#failures = 0;
      this.#set({ kind: "connected" });
      this.#schedule(generation, HEALTH_INTERVAL_MS);
      return;
    }
    if (this.#healthy) {
      this.#set({ kind: "disconnected" });
      this.#schedule(generation, HEALTH_INTERVAL_MS);
      return;
    }
    this.#failures += 1;
    if (this.#failures >= MAX_HEALTH_FAILURES) {
      this.#running = false;
      this.#set({ kind: "unavailable", failures: this.#failures });
      return;
    }
    this.#set({ kind: "checking", failures: this.#failures });
    this.#schedule(generation, healthRetryDelay(this.#failures));
  }
}

// The check that the monitor runs in the page: GET /global/health with the
// client's Basic authentication; any 2xx answer means healthy.
export function serverHealthCheck(client: { request(path: string, init?: RequestInit): Promise<Response> }) {
  return async (): Promise<boolean> => (await client.request(HEALTH_PATH, { method: "GET" })).ok;
}
