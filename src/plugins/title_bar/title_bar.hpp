#pragma once
// An overlay title bar for a window without native decorations: a thin bar
// along the top of the page with a drag region (double click toggles
// maximisation) and buttons to minimise, maximise or restore, and close the
// window. The bar is a page script added to the one window it is given; the
// buttons call the framework's window commands through the bridge.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::title_bar {

inline constexpr std::string_view kPluginName = "title-bar";

std::unique_ptr<framework::Plugin> init();

// Adds the bar to `window`: the current page gets it at once (when it is one
// of the application's pages), every later page load of that window too.
// An error when the plugin is not registered or the window is closed.
std::expected<void, std::string> add_overlay_title_bar(const framework::AppHandle& app, framework::Window& window);

// The bar's page script (title_bar.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::title_bar
