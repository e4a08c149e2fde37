// The Windows entry point: the same start-up as on Linux (entry_main), with
// windows whose content is a WebView2 web view. The Win32 backend leaves a
// window's client area empty unless told what fills it, so that is said
// here, before any window exists.

#include "framework/win32/webview2_content.hpp"
#include "shell/lib/run.hpp"

int main() {
  qv::framework::set_window_content_factory(qv::framework::make_webview2_content);
  qv::shell::entry_main();
}
