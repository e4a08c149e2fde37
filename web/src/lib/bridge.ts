// The page's side of the shell's bridge, as the generated bindings use it:
// typed wrappers over the framework's internal calling interface
// `window.__QUORVEL_INTERNALS__`, which the shell installs in every page
// before the page's own scripts run. In a page opened outside the shell (the
// development server in an ordinary browser) that interface is missing: calls
// then reject with a text instead of throwing.

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<unknown>;
export type EventHandler<T> = (event: BridgeEvent<T>) => void;

interface NativeChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  toJSON(): string;
}

interface Internals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => NativeChannel;
  listen(event: string, handler: EventHandler<unknown>): Promise<UnlistenFn>;
  once(event: string, handler: EventHandler<unknown>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<unknown>;
}

const MISSING = "the shell's bridge is not available in this page";

function internals(): Internals | undefined {
  return (window as unknown as { __QUORVEL_INTERNALS__?: Internals }).__QUORVEL_INTERNALS__;
}

// Calls a command with its arguments by key. Resolves with the command's JSON
// answer; rejects with its error text.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = internals();
  if (!bridge) return Promise.reject(MISSING);
  return bridge.invoke(cmd, args) as Promise<T>;
}

// A message handler whose parameter is checked bivariantly, so that a channel
// of a particular message type can be passed where any channel is accepted.
type MessageHandler<T> = { handle(message: T): void }["handle"];

// A one-way message channel from the shell to this page, passed to a command
// as an argument; it travels as "__CHANNEL__:<id>".
export class Channel<T = unknown> {
  onmessage: MessageHandler<T>;
  readonly #native: NativeChannel | undefined;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const bridge = internals();
    this.#native = bridge ? new bridge.Channel((message) => this.onmessage(message as T)) : undefined;
  }

  get id(): number {
    return this.#native?.id ?? 0;
  }

  toJSON(): string {
    return this.#native ? this.#native.toJSON() : "__CHANNEL__:0";
  }
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = internals();
  if (!bridge) return Promise.reject(MISSING);
  return bridge.listen(event, handler as EventHandler<unknown>);
}

export function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = internals();
  if (!bridge) return Promise.reject(MISSING);
  return bridge.once(event, handler as EventHandler<unknown>);
}

export async function emit<T>(event: string, payload: T): Promise<void> {
  const bridge = internals();
  if (!bridge) throw MISSING;
  await bridge.emit(event, payload);
}

// The accessor of one typed event: listening, listening once and emitting
// under its name, for the whole application.
export interface TypedEvent<T> {
  readonly name: string;
  listen(handler: EventHandler<T>): Promise<UnlistenFn>;
  once(handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

export function typedEvent<T>(name: string): TypedEvent<T> {
  return {
    name,
    listen: (handler) => listen<T>(name, handler),
    once: (handler) => once<T>(name, handler),
    emit: (payload) => emit<T>(name, payload),
  };
}
