#pragma once
// A small plugin of the shell's own: when a window is created, it asks for
// that window's platform web view on the main thread and lets it go again.

#include <memory>

#include "framework/plugin.hpp"

namespace qv::shell {

inline constexpr std::string_view kWebviewTouchPluginName = "Does not matter here";

std::unique_ptr<framework::Plugin> make_webview_touch_plugin();

}  // namespace qv::shell
