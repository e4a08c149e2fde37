// The key-value store's interface on the global bridge object:
//   store.load(path, options)  opens the store kept in `path` (relative to the
//                              application's data folder) and resolves with a
//                              Store; options: {defaults, autoSave (boolean or
//                              milliseconds), createNew, overrideDefaults}
//   store.getStore(path)       the Store of a file already open, or null
// A Store offers get, set, has, delete, clear, reset, keys, values, entries,
// length, reload, save, onKeyChange(key, fn), onChange(fn) and close. Every
// page that opens the same file shares one store; changes made anywhere,
// also by the shell itself, reach the listeners of every page.
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.store) return;

  const invoke = internals.invoke;
  const CHANGE = 'store://change';

  class Store {
    #rid;
    #path;

    constructor(rid, path) {
      this.#rid = rid;
      this.#path = path;
    }

    get rid() {
      return this.#rid;
    }

    get path() {
      return this.#path;
    }

    #call(command, args = {}) {
      return invoke('plugin:store|' + command, Object.assign({ rid: this.#rid }, args));
    }

    async get(key) {
      const [value, exists] = await this.#call('get', { key });
      return exists ? value : undefined;
    }

    set(key, value) {
      return this.#call('set', { key, value: value === undefined ? null : value });
    }

    has(key) {
      return this.#call('has', { key });
    }

    delete(key) {
      return this.#call('delete', { key });
    }

    clear() {
      return this.#call('clear');
    }

    reset() {
      return this.#call('reset');
    }

    keys() {
      return this.#call('keys');
    }

    values() {
      return this.#call('values');
    }

    entries() {
      return this.#call('entries');
    }

    length() {
      return this.#call('length');
    }

    reload(options) {
      const ignoreDefaults = options && typeof options.ignoreDefaults === 'boolean' ? options.ignoreDefaults : null;
      return this.#call('reload', { ignoreDefaults });
    }

    save() {
      return this.#call('save');
    }

    // Calls fn(value) when `key` changes (undefined once it is removed);
    // resolves with a function that stops listening.
    onKeyChange(key, fn) {
      return internals.listen(CHANGE, (event) => {
        const change = event.payload;
        if (change.path === this.#path && change.key === key) fn(change.exists ? change.value : undefined);
      });
    }

    // Calls fn(key, value) for every change of this store.
    onChange(fn) {
      return internals.listen(CHANGE, (event) => {
        const change = event.payload;
        if (change.path === this.#path) fn(change.key, change.exists ? change.value : undefined);
      });
    }

    // Lets go of this page's handle; the store stays open for the others.
    close() {
      return invoke('plugin:resources|close', { rid: this.#rid });
    }
  }

  bridge.store = Object.freeze({
    load: async (path, options) => {
      const { rid, path: name } = await invoke('plugin:store|load', { path, options: options || {} });
      return new Store(rid, name);
    },
    getStore: async (path) => {
      const found = await invoke('plugin:store|get_store', { path });
      return found ? new Store(found.rid, found.path) : null;
    },
  });
})();
