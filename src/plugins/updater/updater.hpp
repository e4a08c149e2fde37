#pragma once
// Checks the release feed, downloads, verifies and installs updates.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::updater {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::updater
