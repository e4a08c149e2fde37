#pragma once
// Native message, open and save dialogs.

#include <memory>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::dialog {

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::dialog
