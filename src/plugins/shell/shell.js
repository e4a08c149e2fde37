// The shell plugin's interface on the global bridge object:
//   shell.open(url)   opens a mailto:, tel:, http: or https: URL with the
//                     system's handler; anything else is refused
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.shell) return;

  bridge.shell = Object.freeze({
    open: (url) => internals.invoke('plugin:shell|open', { path: String(url) }),
  });
})();
