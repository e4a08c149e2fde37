// Reports a web view's first paint: the first animation frame after the
// document has been parsed. The native side listens under the handler name
// "quorvelFirstPaint".
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quorvelFirstPaint;
  if (!handler) return;
  function afterLoad() { requestAnimationFrame(function () { handler.postMessage(0); }); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', afterLoad, { once: true });
  else afterLoad();
})();
