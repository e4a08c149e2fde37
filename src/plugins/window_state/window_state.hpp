#pragma once
// Saves the size, position and other state of windows and restores it when
// a window with the same label is created again.

#include <string>
#include <vector>

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::window_state {

// Which parts of a window's state are saved and restored.
enum StateFlags : unsigned {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
};

struct Options {
  unsigned flags = kSize | kPosition | kMaximized | kVisible | kDecorations | kFullscreen;
  std::vector<std::string> denylist;  // window labels never saved or restored
};

std::unique_ptr<framework::Plugin> init(Options options);

}  // namespace qv::plugins::window_state
