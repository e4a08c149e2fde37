// The process plugin's interface on the global bridge object:
//   process.exit(code)   ends the application with the exit code
//   process.relaunch()   ends the application and starts it again with the
//                        same arguments
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.process) return;

  bridge.process = Object.freeze({
    exit: (code = 0) => internals.invoke('plugin:process|exit', { code }),
    relaunch: () => internals.invoke('plugin:process|restart'),
  });
})();
