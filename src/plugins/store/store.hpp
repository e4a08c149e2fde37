#pragma once
// Key-value stores, one JSON object per file in the application's data folder.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::store {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::store
