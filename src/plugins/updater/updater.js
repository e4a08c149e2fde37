// The updater plugin's interface on the global bridge object:
//   updater.check()  null, or an update {version, date, body, currentVersion}
//                    with download(onEvent), install() and
//                    downloadAndInstall(onEvent); onEvent receives
//                    {event:'Started', data:{contentLength}},
//                    {event:'Progress', data:{chunkLength}}, {event:'Finished'}
//                    update.close() lets the shell forget the update.
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.updater) return;

  const invoke = internals.invoke;

  function channelFor(onEvent) {
    return new internals.Channel((message) => {
      if (typeof onEvent === 'function') onEvent(message);
    });
  }

  function makeUpdate(answer) {
    const rid = answer.rid;
    return Object.freeze({
      rid,
      version: answer.version,
      date: answer.date,
      body: answer.body,
      currentVersion: answer.currentVersion,
      download: (onEvent) => invoke('plugin:updater|download', { rid, onEvent: channelFor(onEvent) }),
      install: () => invoke('plugin:updater|install', { rid }),
      downloadAndInstall: (onEvent) =>
        invoke('plugin:updater|download_and_install', { rid, onEvent: channelFor(onEvent) }),
      close: () => invoke('plugin:resources|close', { rid }),
    });
  }

  bridge.updater = Object.freeze({
    check: (options) =>
      invoke('plugin:updater|check', options || {}).then((answer) => (answer ? makeUpdate(answer) : null)),
  });
})();
