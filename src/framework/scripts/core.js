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
  if (window.__QUORVEL_INTERNALS__) return;
  // The script may be injected into pages of other ports of the same host;
  // only the application's own origin gets the bridge and its token.
  if (window.location.origin !== config.origin) return;
  const post = webkitTransport() || webview2Transport();
  if (!post) return;

  // Each transport takes a call's envelope (an object) and resolves with the
  // answer's text: "1" and the JSON value, or "0" and the error text.

  // WebKitGTK: a script message handler that replies to each message.
  function webkitTransport() {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
    if (!handler) return null;
    return (envelope) => handler.postMessage(JSON.stringify(envelope));
  }

  // WebView2: web messages go out one way and answers come back as messages
  // of their own, matched to their calls by number. The same messages carry
  // events and channel messages, so everything arrives in the order in which
  // native code sent it.
  function webview2Transport() {
    const webview = window.chrome && window.chrome.webview;
    if (!webview || typeof webview.postMessage !== 'function') return null;
    const waiting = new Map();
    let nextCallId = 1;
    webview.addEventListener('message', (event) => {
      const message = event.data;
      if (!message || typeof message !== 'object') return;
      if (message.quorvel === 'answer') {
        const resolve = waiting.get(message.id);
        if (!resolve) return;
        waiting.delete(message.id);
        resolve(message.reply);
      } else if (message.quorvel === 'deliver') {
        deliver(message.kind, message.key, message.text, message.target);
      }
    });
    return (envelope) => {
      const id = nextCallId++;
      const text = JSON.stringify(Object.assign({}, envelope, { id }));
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        webview.postMessage(text);
      });
    };
  }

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
    let sent;
    try {
      sent = post(
        bytes ? { token: config.token, cmd, payload: null, raw: toBase64(bytes) } : { token: config.token, cmd, payload: args },
      );
    } catch (error) {
      return Promise.reject(String(error));
    }
    return sent.then((reply) => {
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

  // Whom an event is for, and which events a listener hears: the same rules
  // as the shell's. A label alone stands for any window or web view of it.
  function toTarget(target) {
    if (target === undefined || target === null) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    return target;
  }

  function hears(listenerTarget, eventTarget) {
    const a = listenerTarget;
    const b = eventTarget;
    if (a.kind === 'Any' || b.kind === 'Any') return true;
    if (a.kind === 'App' || b.kind === 'App') return a.kind === b.kind;
    if (a.label !== b.label) return false;
    if (a.kind === 'AnyLabel' || b.kind === 'AnyLabel') return true;
    if (a.kind === 'WebviewWindow' || b.kind === 'WebviewWindow') return true;
    return a.kind === b.kind;
  }

  // Event listeners of this page by id. The id is chosen here, before native
  // code learns of the listener, so that no event can arrive for a listener
  // that the page does not know yet.
  const listeners = new Map();
  let nextListenerId = 1;

  function addListener(event, handler, once, options) {
    const id = nextListenerId++;
    const target = toTarget(options && options.target);
    listeners.set(id, { event, handler, once, target });
    return invoke('plugin:event|listen', { event, id, target }).then(
      () => () => unlisten(event, id),
      (error) => {
        listeners.delete(id);
        throw error;
      },
    );
  }

  // options.target: only events for that window or web view (and events for
  // the whole application) reach the handler.
  function listen(event, handler, options) {
    return addListener(event, handler, false, options);
  }

  function once(event, handler, options) {
    return addListener(event, handler, true, options);
  }

  function unlisten(event, eventId) {
    listeners.delete(eventId);
    return invoke('plugin:event|unlisten', { event, eventId });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  // Emits to the listeners of one window or web view (`target`: a label or
  // {kind, label}) and to those of the whole application.
  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', {
      target: toTarget(target),
      event,
      payload: payload === undefined ? null : payload,
    });
  }

  function report(error) {
    setTimeout(() => {
      throw error;
    });
  }

  // Native code calls this to hand the page a channel message or an event.
  function deliver(kind, key, text, target) {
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
      const eventTarget = target ? JSON.parse(target) : { kind: 'Any' };
      for (const [id, listener] of Array.from(listeners)) {
        if (listener.event !== key || !hears(listener.target, eventTarget)) continue;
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
      emitTo,
      deliver,
    }),
    writable: false,
    configurable: false,
  });

  // The global bridge object, only when the application turns it on. Each
  // core group gets a function per command: camelCase of the command's name,
  // taking the command's arguments as one object. Plugin scripts attach
  // their own interfaces to the same object afterwards. A group's functions
  // are made when a page first reaches for the group: making all of them
  // held up every page's start by a few milliseconds, and most pages use few.
  if (config.globalBridge && !window.__QUORVEL_BRIDGE__) {
    class Later {
      constructor(make) {
        this.make = make;
      }
    }
    const later = (make) => new Later(make);
    // Turns the property into an accessor that makes the value once and then
    // keeps it as a plain property, in the same place among the others.
    const makeOnFirstUse = (target, key, make) => {
      const keep = (value) =>
        Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
      Object.defineProperty(target, key, {
        enumerable: true,
        configurable: true,
        get() {
          const value = make();
          keep(value);
          return value;
        },
        set: keep,
      });
    };
    const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
    const group = (name, commands, extra) => {
      const out = {};
      for (const command of commands) {
        out[camel(command)] = (args) => invoke('plugin:' + name + '|' + command, args === undefined ? {} : args);
      }
      return Object.assign(out, extra || {});
    };
    const baseDirectories = [
      'Audio', 'Cache', 'Config', 'Data', 'LocalData', 'Document', 'Download', 'Picture', 'Public', 'Video',
      'Resource', 'Temp', 'AppConfig', 'AppData', 'AppLocalData', 'AppCache', 'AppLog', 'Desktop', 'Executable',
      'Font', 'Home', 'Runtime', 'Template',
    ];
    const folderGetters = () => {
      const getters = {};
      for (const directory of baseDirectories) {
        getters[directory.charAt(0).toLowerCase() + directory.slice(1) + 'Dir'] = () =>
          invoke('plugin:path|resolve_directory', { directory });
      }
      return getters;
    };

    const bridge = {
      core: { invoke, Channel },
      event: { listen, once, emit, emitTo, unlisten },
      app: later(() => group(
        'app',
        ['name', 'version', 'identifier', 'framework_version', 'package_type', 'supports_multiple_windows'],
        {
          getName: () => invoke('plugin:app|name'),
          getVersion: () => invoke('plugin:app|version'),
          getIdentifier: () => invoke('plugin:app|identifier'),
          getFrameworkVersion: () => invoke('plugin:app|framework_version'),
          getPackageType: () => invoke('plugin:app|package_type'),
          // Resolves with a function that removes the listener again.
          registerListener: (event, handler) => {
            const channel = new Channel(handler);
            return invoke('plugin:app|register_listener', { event, handler: channel }).then(
              () => () => invoke('plugin:app|remove_listener', { event, channelId: channel.id }),
            );
          },
        },
      )),
      path: later(() => Object.assign(
        {
          sep: '/',
          delimiter: ':',
          basename: (path, ext) => invoke('plugin:path|basename', { path, ext: ext === undefined ? null : ext }),
          dirname: (path) => invoke('plugin:path|dirname', { path }),
          extname: (path) => invoke('plugin:path|extname', { path }),
          isAbsolute: (path) => invoke('plugin:path|is_absolute', { path }),
          join: (...paths) => invoke('plugin:path|join', { paths }),
          normalize: (path) => invoke('plugin:path|normalize', { path }),
          resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
          resolveDirectory: (directory, path) =>
            invoke('plugin:path|resolve_directory', { directory, path: path === undefined ? null : path }),
        },
        folderGetters(),
      )),
      image: later(() => group('image', ['new', 'from_bytes', 'from_path', 'rgba', 'size'])),
      resources: { close: (rid) => invoke('plugin:resources|close', { rid }) },
      menu: later(() => group('menu', [
        'new', 'append', 'prepend', 'insert', 'remove', 'remove_at', 'items', 'get', 'popup', 'create_default',
        'set_as_app_menu', 'set_as_window_menu', 'text', 'set_text', 'is_enabled', 'set_enabled',
        'set_accelerator', 'set_as_windows_menu_for_nsapp', 'set_as_help_menu_for_nsapp', 'is_checked',
        'set_checked', 'set_icon',
      ])),
      tray: later(() => group('tray', [
        'new', 'get_by_id', 'remove_by_id', 'set_icon', 'set_menu', 'set_tooltip', 'set_title', 'set_visible',
        'set_temp_dir_path', 'set_icon_as_template', 'set_show_menu_on_left_click', 'set_icon_with_as_template',
      ])),
      webview: later(() => group('webview', [
        'get_all_webviews', 'internal_toggle_devtools', 'webview_position', 'webview_size', 'create_webview',
        'create_webview_window', 'webview_close', 'set_webview_size', 'set_webview_position', 'set_webview_focus',
        'set_webview_zoom', 'webview_show', 'webview_hide', 'clear_all_browsing_data',
      ])),
      window: later(() => group('window', [
        'available_monitors', 'current_monitor', 'primary_monitor', 'monitor_from_point', 'cursor_position',
        'get_all_windows', 'inner_position', 'outer_position', 'inner_size', 'outer_size', 'scale_factor', 'theme',
        'title', 'is_always_on_top', 'is_always_on_bottom', 'is_closable', 'is_decorated', 'is_enabled',
        'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized',
        'is_resizable', 'is_skip_taskbar', 'is_visible', 'is_visible_on_all_workspaces', 'close', 'hide',
        'maximize', 'minimize', 'set_focus', 'show', 'start_dragging', 'start_resize_dragging', 'toggle_maximize',
        'unmaximize', 'create', 'destroy', 'unminimize', 'set_title', 'set_size', 'set_min_size', 'set_max_size',
        'set_position', 'set_decorations', 'set_icon', 'set_resizable', 'set_maximizable', 'set_minimizable',
        'set_closable', 'set_always_on_top', 'set_always_on_bottom', 'set_fullscreen', 'set_skip_taskbar',
        'set_enabled', 'set_theme', 'set_cursor_icon', 'set_cursor_position', 'set_cursor_visible',
        'set_cursor_grab', 'set_ignore_cursor_events', 'request_user_attention', 'set_visible_on_all_workspaces',
        'set_background_color',
      ])),
    };
    for (const key of Object.keys(bridge)) {
      if (bridge[key] instanceof Later) makeOnFirstUse(bridge, key, bridge[key].make);
    }
    window.__QUORVEL_BRIDGE__ = bridge;
  }
})();
