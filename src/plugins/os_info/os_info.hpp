#pragma once
// Answers questions about the operating system (type, locale).

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::os_info {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::os_info
