// A small in-memory stand-in for the shell's bridge in a page: the internal
// calling interface that the bindings use and the global bridge object. Each
// command is answered by a handler of the test; emitted events are recorded.

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeChannel {
  id: number;
  onmessage: (message: unknown) => void;
  toJSON(): string;
}

export interface FakeBridge {
  handlers: Map<string, Handler>;
  invoked: { cmd: string; args: Record<string, unknown>; via: "internals" | "bridge" }[];
  emitted: { event: string; payload: unknown }[];
  channels: FakeChannel[];
  uninstall(): void;
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const fake: FakeBridge = {
    handlers: new Map(Object.entries(handlers)),
    invoked: [],
    emitted: [],
    channels: [],
    uninstall() {
      delete (window as unknown as Record<string, unknown>).__QUORVEL_INTERNALS__;
      delete (window as unknown as Record<string, unknown>).__QUORVEL_BRIDGE__;
    },
  };

  const call = (via: "internals" | "bridge") => (cmd: string, args: Record<string, unknown> = {}) => {
    fake.invoked.push({ cmd, args, via });
    const handler = fake.handlers.get(cmd);
    if (!handler) return Promise.reject(`command ${cmd} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };

  let nextId = 1;
  class Channel implements FakeChannel {
    id = nextId++;
    constructor(public onmessage: (message: unknown) => void = () => {}) {
      fake.channels.push(this);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  const emit = (event: string, payload: unknown) => {
    fake.emitted.push({ event, payload: payload === undefined ? null : payload });
    return Promise.resolve(null);
  };
  const noListen = () => Promise.reject("listening is not part of this fake");

  const target = window as unknown as Record<string, unknown>;
  target.__QUORVEL_INTERNALS__ = { invoke: call("internals"), Channel, emit, listen: noListen, once: noListen };
  target.__QUORVEL_BRIDGE__ = { core: { invoke: call("bridge"), Channel }, event: { emit } };
  return fake;
}

// A promise whose settling the test controls.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
