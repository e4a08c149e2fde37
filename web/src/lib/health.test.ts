import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  HEALTH_INTERVAL_MS,
  HealthMonitor,
  healthRetryDelay,
  MAX_HEALTH_FAILURES,
  serverHealthCheck,
} from "./health";
import { createServerClient } from "./serverClient";

// A check whose answers the test sets, recording when it ran.
function scriptedCheck(answer: () => boolean | Promise<boolean>) {
  const at: number[] = [];
  const check = vi.fn(async () => {
    at.push(Date.now());
    return answer();
  });
  return { at, check };
}

function gaps(times: number[]): number[] {
  return times.slice(1).map((t, i) => t - times[i]);
}

let monitor: HealthMonitor | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  monitor?.stop();
  monitor = null;
  vi.useRealTimers();
});

describe("healthRetryDelay", () => {
  it.each([
    [1, 500],
    [2, 1000],
    [5, 2500],
    [6, 3000],
    [29, 3000],
  ])("after %i failures waits %i ms", (failures, ms) => {
    expect(healthRetryDelay(failures)).toBe(ms);
  });
});

describe("HealthMonitor", () => {
  it("retries a failing server after min(500 × tries, 3000) ms and gives up after 30 failures", async () => {
    const { at, check } = scriptedCheck(() => false);
    monitor = new HealthMonitor(check);
    monitor.start();

    await vi.advanceTimersByTimeAsync(5 * 60_000);

    expect(check).toHaveBeenCalledTimes(MAX_HEALTH_FAILURES);
    const expected = Array.from({ length: MAX_HEALTH_FAILURES - 1 }, (_, i) => Math.min(500 * (i + 1), 3000));
    expect(gaps(at)).toEqual(expected);
    expect(monitor.state).toEqual({ kind: "unavailable", failures: 30 });
  });

  it("counts a check that rejects as a failure", async () => {
    const { check } = scriptedCheck(() => Promise.reject(new TypeError("Failed to fetch")));
    monitor = new HealthMonitor(check);
    monitor.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(monitor.state).toEqual({ kind: "checking", failures: 1 });
  });

  it("starts over on retry after it gave up", async () => {
    let healthy = false;
    const { check } = scriptedCheck(() => healthy);
    monitor = new HealthMonitor(check);
    monitor.start();
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(monitor.state.kind).toBe("unavailable");

    healthy = true;
    monitor.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(monitor.state).toEqual({ kind: "connected" });
    expect(check).toHaveBeenCalledTimes(MAX_HEALTH_FAILURES + 1);
  });

  it("once healthy checks every 10 s and reports each result", async () => {
    const answers = [false, false, true, true, false, true];
    const { at, check } = scriptedCheck(() => answers.shift() ?? true);
    monitor = new HealthMonitor(check);
    const seen: string[] = [];
    monitor.subscribe(() => seen.push(monitor!.state.kind));
    monitor.start();

    await vi.advanceTimersByTimeAsync(500 + 1000 + 3 * HEALTH_INTERVAL_MS);

    expect(gaps(at)).toEqual([500, 1000, HEALTH_INTERVAL_MS, HEALTH_INTERVAL_MS, HEALTH_INTERVAL_MS]);
    expect(seen).toEqual(["checking", "checking", "connected", "connected", "disconnected", "connected"]);
  });

  it("ignores a check still in flight when it is stopped", async () => {
    let settle!: (ok: boolean) => void;
    const check = vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve)));
    monitor = new HealthMonitor(check);
    monitor.start();
    monitor.stop();
    settle(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(monitor.state).toEqual({ kind: "checking", failures: 0 });
    expect(check).toHaveBeenCalledTimes(1);
  });
});

describe("serverHealthCheck", () => {
  it("sends GET /global/health with Basic authentication and takes any 2xx as healthy", async () => {
    const statuses = [204, 500];
    const fetch = vi.fn(async () => new Response(null, { status: statuses.shift() }));
    const client = createServerClient({
      pull: async () => ({ serverURL: "http://127.0.0.1:4100", username: "quorvel", password: "pw", platform: "desktop-command" }),
      fetch,
    });
    const check = serverHealthCheck(client);

    expect(await check()).toBe(true);
    expect(await check()).toBe(false);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:4100/global/health");
    expect(init.method).toBe("GET");
    expect(new Headers(init.headers).get("Authorization")).toBe(`Basic ${btoa("quorvel:pw")}`);
  });
});
