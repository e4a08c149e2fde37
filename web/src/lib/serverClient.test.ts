import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ConnectionRecord } from "./connection";
import { createServerClient, serverUrl, UNAUTHORIZED_RETRY_DELAY_MS } from "./serverClient";

function record(port: number, password: string): ConnectionRecord {
  return { serverURL: `http://127.0.0.1:${port}`, username: "quorvel", password, platform: "desktop-command" };
}

interface Sent {
  url: string;
  authorization: string | null;
  at: number;
}

// A server stand-in that answers each request with the next status of a list
// (the last one repeats) and records what it was sent and when.
function fakeServer(statuses: number[]) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    sent.push({ url, authorization: new Headers(init?.headers).get("Authorization"), at: Date.now() });
    const status = statuses[Math.min(sent.length - 1, statuses.length - 1)];
    return new Response(status === 200 ? "{}" : null, { status });
  });
  return { sent, fetch };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the server client", () => {
  it("fetches the connection data at its first request only and sends Basic authentication", async () => {
    const pull = vi.fn(async () => record(4100, "s3cret"));
    const server = fakeServer([200]);
    const client = createServerClient({ pull, fetch: server.fetch });
    expect(client.current()).toBeNull();

    await client.request("/global/health");
    await client.request("/session", { method: "POST", headers: { "Content-Type": "application/json" } });

    expect(pull).toHaveBeenCalledTimes(1);
    expect(client.current()?.serverURL).toBe("http://127.0.0.1:4100");
    expect(server.sent.map((s) => s.url)).toEqual(["http://127.0.0.1:4100/global/health", "http://127.0.0.1:4100/session"]);
    expect(server.sent.every((s) => s.authorization === "Basic cXVvcnZlbDpzM2NyZXQ=")).toBe(true);
    const init = server.fetch.mock.calls[1][1] as RequestInit;
    expect(init.method).toBe("POST");
    expect(new Headers(init.headers).get("Content-Type")).toBe("application/json");
  });

  it("after a 401 asks for the connection data again and retries 300 ms later with it", async () => {
    const pull = vi.fn().mockResolvedValueOnce(record(4100, "old")).mockResolvedValueOnce(record(4200, "new"));
    const server = fakeServer([401, 200]);
    const client = createServerClient({ pull, fetch: server.fetch });
    const start = Date.now();

    const pending = client.request("/global/health");
    await vi.advanceTimersByTimeAsync(UNAUTHORIZED_RETRY_DELAY_MS - 1);
    expect(server.sent).toHaveLength(1);
    expect(pull).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    const response = await pending;

    expect(response.status).toBe(200);
    expect(server.sent.map((s) => s.at - start)).toEqual([0, 300]);
    expect(server.sent[1].url).toBe("http://127.0.0.1:4200/global/health");
    expect(server.sent[1].authorization).toBe(`Basic ${btoa("quorvel:new")}`);
    expect(client.current()?.password).toBe("new");
  });

  it("retries a 401 once and hands a second 401 to the caller", async () => {
    const pull = vi.fn(async () => record(4100, "wrong"));
    const server = fakeServer([401]);
    const client = createServerClient({ pull, fetch: server.fetch });

    const pending = client.request("/global/health");
    await vi.advanceTimersByTimeAsync(10_000);

    expect((await pending).status).toBe(401);
    expect(server.sent).toHaveLength(2);
    expect(pull).toHaveBeenCalledTimes(2);
  });

  it("shares one renewed fetch of the connection data among requests refused at once", async () => {
    const pull = vi.fn(async () => record(4100, "pw"));
    const server = fakeServer([401, 401, 200]);
    const client = createServerClient({ pull, fetch: server.fetch });

    const both = Promise.all([client.request("/a"), client.request("/b")]);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await both).map((r) => r.status)).toEqual([200, 200]);
    // One fetch for the first requests, one shared renewal after the 401s.
    expect(pull).toHaveBeenCalledTimes(2);
  });

  it("rejects when the server cannot be reached", async () => {
    const client = createServerClient({
      pull: async () => record(4100, "pw"),
      fetch: () => Promise.reject(new TypeError("Failed to fetch")),
    });
    await expect(client.request("/global/health")).rejects.toThrow("Failed to fetch");
  });
});

describe("serverUrl", () => {
  it.each([
    ["http://127.0.0.1:3000", "/global/health"],
    ["http://127.0.0.1:3000/", "/global/health"],
    ["http://127.0.0.1:3000", "global/health"],
  ])("joins %s and %s", (base, path) => {
    expect(serverUrl(base, path)).toBe("http://127.0.0.1:3000/global/health");
  });
});
