// The clipboard plugin's interface on the global bridge object:
//   clipboard.writeText(text), clipboard.readText(),
//   clipboard.writeHtml(html, altText), clipboard.clear()
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.clipboard) return;
  const invoke = internals.invoke;

  bridge.clipboard = Object.freeze({
    writeText: (text, options = {}) =>
      invoke('plugin:clipboard-manager|write_text', { text: String(text), label: options.label ?? null }),
    readText: () => invoke('plugin:clipboard-manager|read_text'),
    writeHtml: (html, altText) =>
      invoke('plugin:clipboard-manager|write_html', { html: String(html), altText: altText ?? null }),
    clear: () => invoke('plugin:clipboard-manager|clear'),
  });
})();
