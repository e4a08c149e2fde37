// The dialog plugin's interface on the global bridge object:
//   dialog.message(text, {title, kind, buttons})  the label of the pressed
//       button; kind 'info' | 'warning' | 'error'; buttons 'Ok' | 'OkCancel'
//       | 'YesNo' | 'YesNoCancel' or custom labels {ok, cancel, yes, no}
//   dialog.ask(text, opts)      true when Yes (or opts.okLabel) was pressed
//   dialog.confirm(text, opts)  true when Ok (or opts.okLabel) was pressed
//   dialog.open({directory, multiple, filters, defaultPath, title})
//       the chosen path, paths (multiple) or null when cancelled
//   dialog.save({filters, defaultPath, title})  the chosen path or null
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.dialog) return;
  const invoke = internals.invoke;

  function optionsOf(options) {
    if (typeof options === 'string') return { title: options };
    return options && typeof options === 'object' ? options : {};
  }

  function message(text, options) {
    const opts = optionsOf(options);
    return invoke('plugin:dialog|message', {
      message: String(text),
      title: opts.title ?? null,
      kind: opts.kind ?? null,
      buttons: opts.buttons ?? null,
    });
  }

  // Asking and confirming are messages whose answer is the first button.
  function choose(text, options, plain, custom) {
    const opts = optionsOf(options);
    const labels = opts.okLabel || opts.cancelLabel;
    const buttons = labels ? custom(opts) : plain;
    const yes = labels ? Object.values(buttons)[0] : plain === 'YesNo' ? 'Yes' : 'Ok';
    return message(text, { ...opts, buttons }).then((pressed) => pressed === yes);
  }

  bridge.dialog = Object.freeze({
    message,
    ask: (text, options) =>
      choose(text, options, 'YesNo', (o) => ({ yes: o.okLabel || 'Yes', no: o.cancelLabel || 'No' })),
    confirm: (text, options) =>
      choose(text, options, 'OkCancel', (o) => ({ ok: o.okLabel || 'Ok', cancel: o.cancelLabel || 'Cancel' })),
    open: (options = {}) => invoke('plugin:dialog|open', { options: optionsOf(options) }),
    save: (options = {}) => invoke('plugin:dialog|save', { options: optionsOf(options) }),
  });
})();
