#pragma once
// Draws an overlay title bar over a window without native decorations.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::title_bar {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::title_bar
