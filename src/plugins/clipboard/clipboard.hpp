#pragma once
// The clipboard plugin: its page interface only. No window is granted its
// commands, so the shell gives them no bodies and a call is refused.

#include <memory>
#include <string_view>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::clipboard {

std::unique_ptr<framework::Plugin> init();

// The page script that attaches the plugin's interface to the global bridge
// object (clipboard.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::clipboard
