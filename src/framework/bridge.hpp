#pragma once
// The command bridge's routing, shared by every backend: a call from a page
// of the application's own origin goes to the framework's core commands, to
// a plugin or to the application's invoke handler, and is answered once.

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace qv::framework {

// The permission check for plugin and core commands ("plugin:<name>|<cmd>").
// This is the one place where the permission table decides; until the
// application supplies a table every call is allowed.
bool acl_allows(const AppHandle& app, std::string_view invoke_name, const std::string& window_label,
                const std::string& webview_label);

// Routes one call and sees that it is answered: names without a plugin part
// go to the application's invoke handler, "plugin:<name>|<command>" to the
// framework's core commands or to that plugin after the permission check.
// Unknown commands are rejected with "Command {name} not found".
void dispatch_invocation(const AppHandle& app, Invocation call);

// The framework's own commands: events ("plugin:event|..."), the
// application's identity ("plugin:app|...") and window actions and queries
// ("plugin:window|...", on the calling window unless the argument "label"
// names another). False when `plugin` names none.
bool handle_core_command(const AppHandle& app, std::string_view plugin, std::string_view command,
                         Invocation& call);

}  // namespace qv::framework
