// The opener plugin's interface on the global bridge object:
//   opener.openUrl(url, openWith)   opens a mailto:, tel:, http: or https:
//       URL with the system's handler, or with the program openWith
//   opener.revealItemInDir(path)    shows a file (or several) in its folder
// and, when the application turns it on, the hand-over of links that would
// open a new window: a primary-button click on such a link (target
// "_blank", or Ctrl or Shift held) whose URL uses http, https, mailto or tel
// goes to the system's handler instead of the web view.
(function () {
  'use strict';

  const openLinks = __QUORVEL_OPENER_OPEN_LINKS__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!internals) return;
  const invoke = internals.invoke;
  const openUrl = (url, openWith) => invoke('plugin:opener|open_url', { url: String(url), with: openWith ?? null });

  const bridge = window.__QUORVEL_BRIDGE__;
  if (bridge && !bridge.opener) {
    bridge.opener = Object.freeze({
      openUrl,
      revealItemInDir: (path) =>
        invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(path) ? path.map(String) : [String(path)] }),
    });
  }

  if (!openLinks || window.__QUORVEL_OPENER_LINKS__) return;
  Object.defineProperty(window, '__QUORVEL_OPENER_LINKS__', { value: true });
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    // A page that handles the click itself keeps it.
    if (event.defaultPrevented || event.button !== 0) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.hasAttribute('href'));
    if (!anchor) return;
    const newWindow = anchor.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newWindow) return;
    let url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    openUrl(url.href).catch((error) => console.error(error));
  });
})();
