#pragma once
// Desktop notifications.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::notification {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::notification
