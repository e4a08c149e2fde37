// The framework's core bridge. It runs in every page of the application's own
// origin, in the top frame, before the page's own scripts, and defines:
//   window.__QUORVEL_INTERNALS__  the internal calling interface (commands,
//                                 channels, event plumbing, deliveries);
//   window.__QUORVEL_BRIDGE__     the global bridge object, when the
//                                 application turns it on; plugin scripts
//                                 attach their interfaces to it.
// The native side replaces the configuration marker below with a JSON object
// before the script is installed.
(function () {
  'use strict';

  const config = __QUORVEL_BRIDGE_CONFIG__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler || window.__QUORVEL_INTERNALS__) return;
  // The script may be injected into pages of other ports of the same host;
  // only the application's own origin gets the bridge and its token.
  if (window.location.origin !== config.origin) return;
  const post = handler.postMessage.bind(handler);

  // Callbacks that native code reaches by number: channels above all.
  const callbacks = new Map();
  let nextCallbackId = 1;

  function registerCallback(callback) {
    const id = nextCallbackId++;
    callbacks.set(id, callback);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function rawBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  // Script messages carry text well and typed arrays poorly, so a raw byte
  // body travels as Base64.
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // Calls the command `cmd` with a JSON object of arguments or a raw byte
  // body. Resolves with the command's JSON answer; rejects with its error text.
  function invoke(cmd, args = {}) {
    const bytes = rawBytes(args);
    let envelope;
    try {
      envelope = bytes
        ? JSON.stringify({ token: config.token, cmd, payload: null, raw: toBase64(bytes) })
        : JSON.stringify({ token: config.token, cmd, payload: args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(envelope).then((reply) => {
      // The answer is one text: "1" and the JSON value, or "0" and the error.
      if (typeof reply !== 'string' || reply.length === 0) throw 'Malformed answer to ' + cmd;
      if (reply[0] === '1') return JSON.parse(reply.slice(1));
      throw reply.slice(1);
    });
  }

  // A one-way message channel from native code to this page. Passed as a
  // command argument it travels as "__CHANNEL__:<id>".
  class Channel {
    #id;

    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      this.#id = registerCallback((message) => this.onmessage(message));
    }

    get id() {
      return this.#id;
    }

    toJSON() {
      return '__CHANNEL__:' + this.#id;
    }
  }

  // Event listeners of this page by id. The id is chosen here, before native
  // code learns of the listener, so that no event can arrive for a listener
  // that the page does not know yet.
  const listeners = new Map();
  let nextListenerId = 1;

  function addListener(event, handler, once) {
    const id = nextListenerId++;
    listeners.set(id, { event, handler, once });
    return invoke('plugin:event|listen', { event, id }).then(
      () => () => unlisten(event, id),
      (error) => {
        listeners.delete(id);
        throw error;
      },
    );
  }

  function listen(event, handler) {
    return addListener(event, handler, false);
  }

  function once(event, handler) {
    return addListener(event, handler, true);
  }

  function unlisten(event, eventId) {
    listeners.delete(eventId);
    return invoke('plugin:event|unlisten', { event, eventId });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  function report(error) {
    setTimeout(() => {
      throw error;
    });
  }

  // Native code calls this to hand the page a channel message or an event.
  function deliver(kind, key, text) {
    const value = JSON.parse(text);
    if (kind === 'channel') {
      const callback = callbacks.get(Number(key));
      if (callback) {
        try {
          callback(value);
        } catch (error) {
          report(error);
        }
      }
      return;
    }
    if (kind === 'event') {
      for (const [id, listener] of Array.from(listeners)) {
        if (listener.event !== key) continue;
        if (listener.once) {
          listeners.delete(id);
          invoke('plugin:event|unlisten', { event: key, eventId: id }).catch(() => {});
        }
        try {
          listener.handler({ event: key, id, payload: value });
        } catch (error) {
          report(error);
        }
      }
    }
  }

  Object.defineProperty(window, '__QUORVEL_INTERNALS__', {
    value: Object.freeze({
      invoke,
      registerCallback,
      unregisterCallback,
      Channel,
      listen,
      once,
      unlisten,
      emit,
      deliver,
    }),
    writable: false,
    configurable: false,
  });

  if (config.globalBridge) {
    window.__QUORVEL_BRIDGE__ = {
      core: { invoke, Channel },
      event: { listen, once, emit, unlisten },
      app: {
        getName: () => invoke('plugin:app|name'),
        getVersion: () => invoke('plugin:app|version'),
        getIdentifier: () => invoke('plugin:app|identifier'),
        getFrameworkVersion: () => invoke('plugin:app|framework_version'),
      },
    };
  }
})();
