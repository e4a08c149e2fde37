// Linux desktops have no snap-layout flyout of their own.

#include "plugins/title_bar/snap_layouts.hpp"

namespace qv::plugins::title_bar {

std::expected<SnapLayouts, std::string> show_snap_layouts(framework::Window& /*window*/) {
  return SnapLayouts::NotOffered;
}

}  // namespace qv::plugins::title_bar
