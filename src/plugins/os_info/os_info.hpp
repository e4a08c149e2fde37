#pragma once
// The operating-system plugin: its page interface, which carries the
// system's fixed facts (type, platform, family, architecture, executable
// extension, version) in the script itself, so reading them needs no call.
// Its commands (locale, hostname) are granted to no window and have no
// bodies here; a call is refused.

#include <memory>
#include <string>
#include <string_view>

#include "platform/os_facts.hpp"
#include "plugins/named_plugin.hpp"

namespace qv::plugins::os_info {

std::unique_ptr<framework::Plugin> init();

// The page script with `facts` written in.
std::string page_script(const platform::OsFacts& facts);

// The script as written (os_info.js), with the marker for the facts.
extern const std::string_view kPageScript;

}  // namespace qv::plugins::os_info
