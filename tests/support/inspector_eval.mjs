// Evaluates a script expression in a page of a running program through
// WebKit's remote inspector (the program runs with
// WEBKIT_INSPECTOR_HTTP_SERVER=<host:port>) and prints its value as JSON.
//   node --experimental-websocket inspector_eval.mjs <host:port> <page URL> <expression>
// Exit codes: 0 with the value printed; 1 when the page is not listed (yet);
// 2 when the expression threw or no answer came.
const [, , address, pageUrl, expression] = process.argv;

const fail = (code, text) => {
  console.error(text);
  process.exit(code);
};
setTimeout(() => fail(2, 'no answer'), 20000).unref();

let listing;
try {
  listing = await (await fetch(`http://${address}/`)).text();
} catch (error) {
  fail(1, `no inspector: ${error}`);
}
// Each target is a table row with its URL and the socket path of its page.
let socket = null;
for (const row of listing.split('<tr>')) {
  const url = /class="targeturl">([^<]*)</.exec(row);
  const path = /(\/socket\/\d+\/\d+\/WebPage)/.exec(row);
  if (url && path && url[1] === pageUrl) socket = path[1];
}
if (!socket) fail(1, `no page ${pageUrl}`);

// The expression's value, awaited when it is a promise, travels as JSON text.
const wrapped = `Promise.resolve().then(() => (${expression})).then((v) => JSON.stringify(v === undefined ? null : v))`;
const ws = new WebSocket(`ws://${address}${socket}`);
let target = null;
const send = (id, method, params) =>
  ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
ws.onerror = (event) => fail(2, `socket error: ${event.message}`);
ws.onmessage = (event) => {
  const message = JSON.parse(event.data);
  if (message.method === 'Target.targetCreated' && !target) {
    target = message.params.targetInfo.targetId;
    send(1, 'Runtime.evaluate', { expression: wrapped });
  } else if (message.method === 'Target.dispatchMessageFromTarget') {
    const inner = JSON.parse(message.params.message);
    if (!inner.result || inner.result.wasThrown) fail(2, JSON.stringify(inner));
    if (inner.id === 1) {
      send(2, 'Runtime.awaitPromise', { promiseObjectId: inner.result.result.objectId, returnByValue: true });
    } else if (inner.id === 2) {
      process.stdout.write(inner.result.result.value);
      process.exit(0);
    }
  }
};
