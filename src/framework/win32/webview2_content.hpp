#pragma once
// The content of a Windows window: a WebView2 web view that shows the
// application's pages with the command bridge, as the GTK backend's web view
// does. The application's own scheme is answered from the embedded assets
// with the same headers and content security policy; the framework's
// scripts run before each page's own; bridge calls arrive as web messages
// and are answered, like events and channel messages, with web messages
// posted back in the order they were made.

#include <memory>

#include "framework/win32/win32_window.hpp"

namespace qv::framework {

// A WindowContentFactory (see set_window_content_factory). The web view is
// created in the background; until it exists the window shows nothing, and
// when WebView2 cannot be had the window stays empty and the cause is
// logged. WebView2Loader.dll is loaded from the executable's folder.
std::unique_ptr<WindowContent> make_webview2_content(const std::shared_ptr<AppCore>& core, Win32WindowImpl& window,
                                                     const WindowOptions& options);

}  // namespace qv::framework
