// The overlay title bar: a thin bar along the top of a window that has no
// native frame. Its empty part moves the window (a double click maximises or
// restores it); its buttons minimise, maximise or restore, and close it. It
// lives in a shadow root so that the page's styles and its own never mix.
// The script may run twice in one page (at document start and when the bar
// is added to a page already shown); the second run does nothing.
(function () {
  'use strict';

  const internals = window.__QUORVEL_INTERNALS__;
  if (!internals || window.__QUORVEL_TITLE_BAR__) return;
  window.__QUORVEL_TITLE_BAR__ = true;

  const HEIGHT = 30;
  const invoke = (command) => internals.invoke('plugin:window|' + command).catch(() => null);

  const ICONS = {
    minimize: '<svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5.5h8" /></svg>',
    maximize: '<svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7" /></svg>',
    restore:
      '<svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="3.5" width="5" height="5" />' +
      '<path d="M3.5 3.5v-2h5v5h-2" /></svg>',
    close: '<svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 1.5l7 7M8.5 1.5l-7 7" /></svg>',
  };

  const STYLE = `
    :host { all: initial; position: fixed; top: 0; left: 0; right: 0; height: ${HEIGHT}px;
            z-index: 2147483647; display: block; }
    .bar { display: flex; height: 100%; align-items: stretch; user-select: none; -webkit-user-select: none; }
    .drag { flex: 1; cursor: default; }
    button { all: unset; width: 46px; display: flex; align-items: center; justify-content: center;
             color: var(--quorvel-title-bar-color, currentColor); cursor: default; }
    button:hover { background: rgba(128, 128, 128, 0.2); }
    button.close:hover { background: #c42b1c; color: #fff; }
    svg { width: 10px; height: 10px; fill: none; stroke: currentColor; stroke-width: 1; }
  `;

  function build() {
    const host = document.createElement('div');
    host.id = 'quorvel-title-bar';
    const root = host.attachShadow({ mode: 'open' });
    root.innerHTML =
      '<style>' + STYLE + '</style>' +
      '<div class="bar">' +
      '<div class="drag" data-action="drag"></div>' +
      '<button type="button" data-action="minimize" title="Minimize">' + ICONS.minimize + '</button>' +
      '<button type="button" data-action="toggle_maximize" title="Maximize">' + ICONS.maximize + '</button>' +
      '<button type="button" class="close" data-action="close" title="Close">' + ICONS.close + '</button>' +
      '</div>';

    const drag = root.querySelector('[data-action="drag"]');
    drag.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      invoke(event.detail === 2 ? 'toggle_maximize' : 'start_dragging');
    });
    for (const button of root.querySelectorAll('button')) {
      const action = button.dataset.action;
      button.addEventListener('click', (event) => {
        event.preventDefault();
        event.stopPropagation();
        invoke(action);
      });
    }

    // The middle button shows what it will do: maximise or restore.
    const toggle = root.querySelector('[data-action="toggle_maximize"]');
    let pending = false;
    function refresh() {
      if (pending) return;
      pending = true;
      setTimeout(() => {
        pending = false;
        invoke('is_maximized').then((maximized) => {
          toggle.innerHTML = maximized ? ICONS.restore : ICONS.maximize;
          toggle.title = maximized ? 'Restore' : 'Maximize';
        });
      }, 100);
    }
    window.addEventListener('resize', refresh);
    refresh();

    // The bar sits beside the page's body, not in it, so that the page's own
    // rendering never replaces it.
    document.documentElement.appendChild(host);
  }

  if (document.documentElement) {
    build();
  } else {
    document.addEventListener('readystatechange', build, { once: true });
  }
})();
