// The window-state plugin's interface on the global bridge object:
//   windowState.StateFlags                the bits of a window's state
//   windowState.filename()                the state file's name
//   windowState.saveWindowState(flags)    saves the open windows' state
//   windowState.restoreStateCurrent(flags) gives this window its saved state
//   windowState.restoreState(label, flags) gives another window its state
// Without flags every part of the state counts.
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.windowState) return;
  const invoke = internals.invoke;

  const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });

  bridge.windowState = Object.freeze({
    StateFlags,
    filename: () => invoke('plugin:window-state|filename'),
    saveWindowState: (flags = StateFlags.ALL) => invoke('plugin:window-state|save_window_state', { flags }),
    restoreStateCurrent: (flags = StateFlags.ALL) => invoke('plugin:window-state|restore_state', { flags }),
    restoreState: (label, flags = StateFlags.ALL) =>
      invoke('plugin:window-state|restore_state', { label: String(label), flags }),
  });
})();
