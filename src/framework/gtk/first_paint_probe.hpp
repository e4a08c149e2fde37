#pragma once
// A measuring aid for start-up benchmarks: reports, once per web view, the
// moment its page first paints and the moment it first paints content, as
// the debug lines "first paint" and "content paint" under the window target.
// The probe is installed only while those lines would be logged, so a normal
// run carries no extra script and no extra handler.

#include <webkit2/webkit2.h>

#include <string>

namespace qv::framework {

// "First paint" is the first requestAnimationFrame callback after the page's
// DOMContentLoaded: the frame that follows it is the first one that shows
// the parsed document with its deferred (module) scripts run. "Content
// paint" is the end of the first frame whose page has text in its body. The
// benchmark's bare web view (bench/bare_webview.cpp) uses the same script,
// so the two are measured alike.
void install_first_paint_probe(WebKitUserContentManager* content, const std::string& label);

}  // namespace qv::framework
