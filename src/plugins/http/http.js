// The HTTP plugin's interface on the global bridge object:
//   http.fetch(url, init)   a request made by the shell instead of the page,
//                           answered as a Response
(function () {
  'use strict';

  const bridge = window.__QUORVEL_BRIDGE__;
  const internals = window.__QUORVEL_INTERNALS__;
  if (!bridge || !internals || bridge.http) return;

  async function fetch(input, init = {}) {
    const request = new Request(input, init);
    const body = request.body ? Array.from(new Uint8Array(await request.arrayBuffer())) : null;
    const answer = await internals.invoke('plugin:http|fetch', {
      clientConfig: {
        method: request.method,
        url: request.url,
        headers: Array.from(request.headers.entries()),
        data: body,
      },
    });
    return new Response(answer.body == null ? null : new Uint8Array(answer.body), {
      status: answer.status,
      statusText: answer.statusText,
      headers: answer.headers,
    });
  }

  bridge.http = Object.freeze({ fetch });
})();
