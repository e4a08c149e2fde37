import { actualPull, basicAuthorization, type ConnectionRecord } from "./connection";

// After a 401 the client fetches the connection data again and waits this
// long before it repeats the request, giving a restarted server a moment.
export const UNAUTHORIZED_RETRY_DELAY_MS = 300;

type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

export interface ServerClientOptions {
  // Where the connection record comes from; the shell's command by default.
  pull?: () => Promise<ConnectionRecord>;
  fetch?: Fetch;
}

// The page's client of the local agent server. It fetches the connection data
// at its first request, sends every request with Basic authentication, and
// after a 401 fetches the data again and retries once.
export interface ServerClient {
  request(path: string, init?: RequestInit): Promise<Response>;
  // The record in use, once the first request has fetched it.
  current(): ConnectionRecord | null;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Joins the server's base URL and an absolute request path without doubling
// or dropping the slash between them.
export function serverUrl(base: string, path: string): string {
  return base.replace(/\/+$/, "") + (path.startsWith("/") ? path : `/${path}`);
}

export function createServerClient(options: ServerClientOptions = {}): ServerClient {
  const pull = options.pull ?? actualPull;
  const doFetch: Fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));

  let record: Promise<ConnectionRecord> | null = null;
  let current: ConnectionRecord | null = null;
  // Requests that all receive a 401 at once share one renewed fetch of the
  // connection data instead of asking the shell once each.
  let renewal: Promise<ConnectionRecord> | null = null;

  function track(pending: Promise<ConnectionRecord>): Promise<ConnectionRecord> {
    record = pending.then((value) => {
      current = value;
      return value;
    });
    return record;
  }

  function connection(): Promise<ConnectionRecord> {
    return record ?? track(pull());
  }

  function renew(): Promise<ConnectionRecord> {
    if (renewal === null) {
      renewal = track(pull()).finally(() => {
        renewal = null;
      });
    }
    return renewal;
  }

  function send(with_: ConnectionRecord, path: string, init: RequestInit): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set("Authorization", basicAuthorization(with_));
    return doFetch(serverUrl(with_.serverURL, path), { ...init, headers });
  }

  return {
    current: () => current,
    async request(path, init = {}) {
      const first = await send(await connection(), path, init);
      if (first.status !== 401) return first;
      const renewed = await renew();
      await sleep(UNAUTHORIZED_RETRY_DELAY_MS);
      return send(renewed, path, init);
    },
  };
}
