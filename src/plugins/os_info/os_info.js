// The operating-system plugin's interface on the global bridge object. The
// facts that never change while the program runs are written into this
// script when the application builds it, so reading them needs no call:
//   os.type(), os.platform(), os.family(), os.arch(), os.exeExtension(),
//   os.version()
// The others ask the shell:
//   os.locale(), os.hostname()   promises
(function () {
  'use strict';

  const facts = __QUORVEL_OS_FACTS__;
  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.os) return;

  bridge.os = Object.freeze({
    type: () => facts.type,
    platform: () => facts.platform,
    family: () => facts.family,
    arch: () => facts.arch,
    exeExtension: () => facts.exeExtension,
    version: () => facts.version,
    locale: () => internals.invoke('plugin:os|locale'),
    hostname: () => internals.invoke('plugin:os|hostname'),
  });
})();
