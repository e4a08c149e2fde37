// Reports a web view's first paint: the first animation frame after the
// document has been parsed. The native side listens under the handler name
// "quorvelFirstPaint". The message is the page's own timeline as JSON text:
// "navigation" is the wall-clock time of the navigation's start (ms since the
// epoch), the others are milliseconds after it: this script's run at the
// document's start (after any script injected before it), the parsed
// document, DOMContentLoaded (the page's module scripts have run) and the
// first frame.
//
// A second message reports the first content paint: the frame in which the
// page's body first has text (what the page's own scripts render), taken
// once that frame's layout and paint are done (the first task after its
// animation frame callback). It carries the same "navigation" and
// "contentFrame", in milliseconds after it. The first frame after
// DOMContentLoaded may still show an empty page, when the page renders its
// content in a later task; this one never does.
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quorvelFirstPaint;
  if (!handler) return;
  var documentStart = performance.now();
  function afterLoad() {
    var contentLoaded = performance.now();
    requestAnimationFrame(function () {
      var frame = performance.now();
      var entry = performance.getEntriesByType('navigation')[0];
      handler.postMessage(JSON.stringify({
        navigation: Math.round(performance.timeOrigin),
        documentStart: Math.round(documentStart),
        domInteractive: Math.round(entry ? entry.domInteractive : 0),
        domContentLoaded: Math.round(contentLoaded),
        frame: Math.round(frame),
      }));
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', afterLoad, { once: true });
  else afterLoad();

  // textContent needs no layout, so the check itself draws nothing sooner.
  function hasText() {
    return !!document.body && document.body.textContent.trim() !== '';
  }
  function reportContent() {
    requestAnimationFrame(function () {
      setTimeout(function () {
        handler.postMessage(JSON.stringify({
          navigation: Math.round(performance.timeOrigin),
          contentFrame: Math.round(performance.now()),
        }));
      }, 0);
    });
  }
  var watcher = new MutationObserver(function () {
    if (!hasText()) return;
    watcher.disconnect();
    reportContent();
  });
  watcher.observe(document, { childList: true, subtree: true, characterData: true });
})();
