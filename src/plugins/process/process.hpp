#pragma once
// Exit and restart of the application, on the page's request.
//
// Commands:
//   exit {code}   ends the application with the exit code
//   restart {}    ends the application, then starts its executable again
//                 with the same arguments
// Both end through the application's normal exit path: the event loop ends
// and the exit run event reaches everyone who stops something at exit. The
// new instance is started from this plugin's exit hook, so plugins
// registered before it (the single-instance channel) have let go by then.

#include <memory>
#include <string_view>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::process {

std::unique_ptr<framework::Plugin> init();

// The page script that attaches the plugin's interface to the global bridge
// object (process.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::process
