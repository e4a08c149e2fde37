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

// Whom an event is for: the whole application, or one window or web view by
// its label. A plain label stands for { kind: "AnyLabel", label }.
export type EventTarget =
  | { kind: "Any" }
  | { kind: "App" }
  | { kind: "AnyLabel" | "Window" | "Webview" | "WebviewWindow"; label: string };

interface ListenOptions {
  target?: EventTarget;
}

interface Internals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => NativeChannel;
  listen(event: string, handler: EventHandler<unknown>, options?: ListenOptions): Promise<UnlistenFn>;
  once(event: string, handler: EventHandler<unknown>, options?: ListenOptions): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: EventTarget, event: string, payload?: unknown): Promise<unknown>;
}

const MISSING = "the shell's bridge is not available in this page";

function internals(): Internals | undefined {
  return (window as unknown as { __QUORVEL_INTERNALS__?: Internals }).__QUORVEL_INTERNALS__;
}

// Whether this page has the shell's bridge (it has not outside the shell).
export function bridgeAvailable(): boolean {
  return internals() !== undefined;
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

function toTarget(target: string | EventTarget | undefined): EventTarget {
  if (target === undefined) return { kind: "Any" };
  return typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
}

// Without a target the handler hears the event whomever it is for; with one,
// only events for that window or web view and events for everyone.
export function listen<T>(event: string, handler: EventHandler<T>, target?: string | EventTarget): Promise<UnlistenFn> {
  const bridge = internals();
  if (!bridge) return Promise.reject(MISSING);
  return bridge.listen(event, handler as EventHandler<unknown>, { target: toTarget(target) });
}

export function once<T>(event: string, handler: EventHandler<T>, target?: string | EventTarget): Promise<UnlistenFn> {
  const bridge = internals();
  if (!bridge) return Promise.reject(MISSING);
  return bridge.once(event, handler as EventHandler<unknown>, { target: toTarget(target) });
}

export async function emit<T>(event: string, payload: T): Promise<void> {
  const bridge = internals();
  if (!bridge) throw MISSING;
  await bridge.emit(event, payload);
}

// Emits to the listeners of one window or web view (and to those that
// listen for the event whomever it is for).
export async function emitTo<T>(target: string | EventTarget, event: string, payload: T): Promise<void> {
  const bridge = internals();
  if (!bridge) throw MISSING;
  await bridge.emitTo(toTarget(target), event, payload);
}

// One typed event for one window or web view: listening to the events for it
// and emitting to it.
export interface TargetedEvent<T> {
  readonly name: string;
  readonly target: EventTarget;
  listen(handler: EventHandler<T>): Promise<UnlistenFn>;
  once(handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

// The accessor of one typed event: listening, listening once and emitting
// under its name, for the whole application; called with a window's or web
// view's label (or an EventTarget), the same for that window or web view.
export interface TypedEvent<T> {
  (target: string | EventTarget): TargetedEvent<T>;
  readonly name: string;
  listen(handler: EventHandler<T>): Promise<UnlistenFn>;
  once(handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

export function typedEvent<T>(name: string): TypedEvent<T> {
  const forTarget = (target: string | EventTarget): TargetedEvent<T> => {
    const resolved = toTarget(target);
    return {
      name,
      target: resolved,
      listen: (handler) => listen<T>(name, handler, resolved),
      once: (handler) => once<T>(name, handler, resolved),
      emit: (payload) => emitTo<T>(resolved, name, payload),
    };
  };
  // A function's own "name" is read-only to assignment, not to definition.
  Object.defineProperty(forTarget, "name", { value: name });
  return Object.assign(forTarget, {
    listen: (handler: EventHandler<T>) => listen<T>(name, handler),
    once: (handler: EventHandler<T>) => once<T>(name, handler),
    emit: (payload: T) => emit<T>(name, payload),
  }) as TypedEvent<T>;
}
