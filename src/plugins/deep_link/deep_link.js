// The deep-link plugin's interface on the global bridge object:
//   deepLink.getCurrent()     the URLs that started the application, or null
//   deepLink.onOpenUrl(fn)    calls fn with the URLs of each later start;
//                             resolves with a function that stops listening
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.deepLink) return;

  bridge.deepLink = Object.freeze({
    getCurrent: () => internals.invoke('plugin:deep-link|get_current'),
    onOpenUrl: (handler) => internals.listen('deep-link://new-url', (event) => handler(event.payload)),
  });
})();
