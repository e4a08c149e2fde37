#pragma once
// Opens URLs and paths with the system's handlers.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::opener {

struct Options {
  // When on, the page script hands clicks on links that would open a new
  // window to the system's handler.
  bool open_links = true;
};

std::unique_ptr<framework::Plugin> init(Options options);

}  // namespace qv::plugins::opener
