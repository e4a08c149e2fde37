#pragma once
// Announces deep-link URLs (the configured schemes) as events.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::deep_link {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::deep_link
