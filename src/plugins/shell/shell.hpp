#pragma once
// The shell plugin: opens a URL with the system's handler.
//
// Command:
//   open {path}   the same rule as the opener's URLs: only what the
//                 opener's scope allows (mailto:, tel:, http://, https://)
//                 is opened; a file path or any other scheme is refused, so
//                 this is no way around that scope
// Running programs, which this plugin is known for elsewhere, is not
// offered.

#include <memory>
#include <string_view>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::shell {

std::unique_ptr<framework::Plugin> init();

// The page script that attaches the plugin's interface to the global bridge
// object (shell.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::shell
