#pragma once
// Reads and writes the system clipboard.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::clipboard {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::clipboard
