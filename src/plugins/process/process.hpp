#pragma once
// Exit and restart of the application.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::process {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::process
