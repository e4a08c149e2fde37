#pragma once
// Opens paths and URLs with the system's handlers and runs programs.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::shell {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::shell
