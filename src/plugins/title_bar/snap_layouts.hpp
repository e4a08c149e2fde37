#pragma once
// The system's snap-layout flyout: the choice of window layouts that
// Windows 11 shows over a window's maximise button, and for the window in
// front when the user presses Win+Z. A window with an overlay title bar has
// no native maximise button, so its page asks for the flyout instead.

#include <expected>
#include <string>

#include "framework/window.hpp"

namespace qv::plugins::title_bar {

enum class SnapLayouts {
  Shown,
  // The system has no such flyout (Windows 10, Linux): nothing was shown.
  NotOffered,
};

// Shows the flyout for `window`. An error when the window is gone, cannot be
// brought to the front, or the system took no input. Main thread only.
std::expected<SnapLayouts, std::string> show_snap_layouts(framework::Window& window);

}  // namespace qv::plugins::title_bar
