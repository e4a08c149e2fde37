// The notification plugin's interface on the global bridge object:
//   notification.isPermissionGranted() / requestPermission()
//   notification.sendNotification(options or title)  shows {title, body, icon,
//       id, actionTypeId, silent}; show(options) does the same and resolves
//       with the notification's id
//   notification.registerActionTypes([{id, actions: [{id, title}]}])
//   notification.onAction(fn)   fn({actionId, id, notification}) when the user
//       picks an action ("default": the notification itself)
//   notification.onClose(fn)    fn({id, reason}) when one of ours goes away
//   notification.active(), removeActive(ids), pending(), cancel(ids),
//   createChannel(channel), removeChannel(id), channels()
// The listener functions resolve with a function that stops the calls.
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.notification) return;

  const invoke = (command, args) => internals.invoke('plugin:notification|' + command, args || {});

  function options(value) {
    return typeof value === 'string' ? { title: value } : value;
  }

  async function listen(event, fn) {
    const channel = new internals.Channel((message) => fn(message));
    await invoke('register_listener', { event, handler: channel });
    return () => {
      channel.onmessage = () => {};
      internals.unregisterCallback(channel.id);
    };
  }

  bridge.notification = Object.freeze({
    isPermissionGranted: () => invoke('is_permission_granted'),
    requestPermission: () => invoke('request_permission'),
    permissionState: () => invoke('permission_state'),
    checkPermissions: () => invoke('check_permissions'),
    sendNotification: (value) => invoke('notify', { options: options(value) }),
    show: (value) => invoke('show', { options: options(value) }),
    batch: (list) => invoke('batch', { notifications: list.map(options) }),
    registerActionTypes: (types) => invoke('register_action_types', { types }),
    pending: () => invoke('get_pending'),
    cancel: (ids) => invoke('cancel', { notifications: ids }),
    active: () => invoke('get_active'),
    removeActive: (ids) => invoke('remove_active', { notifications: ids }),
    createChannel: (channel) => invoke('create_channel', channel),
    removeChannel: (id) => invoke('delete_channel', { id }),
    channels: () => invoke('list_channels'),
    onAction: (fn) => listen('actionPerformed', fn),
    onClose: (fn) => listen('closed', fn),
  });
})();
