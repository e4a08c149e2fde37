#pragma once
// The permission table that the application context carries: which plugin
// and core commands a page may call, from which window, and the scope values
// that plugins check their targets against. It is resolved from the
// permission catalogues and the capability files when the program is built
// and never changes while the program runs.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qv::framework {

// Where a calling page comes from. Only pages of the application's own
// origin are ever granted anything; remote pages have no execution context
// that a grant could name.
enum class ExecutionContext { Local };

// One grant (or denial) of a command.
struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  // Glob patterns of the window labels and of the web-view labels that the
  // grant covers; a call matches when either list matches its caller.
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  // Key into the command-scope table; none for a grant without scope.
  std::optional<std::uint32_t> scope;
};

// Scope values: a target passes when it matches an allowed value and no
// denied one.
struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionTable {
  // Invoke name ("plugin:<name>|<command>") -> its grants.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  // Invoke name -> its denials; a matching denial outweighs every grant.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint32_t, ScopeValues> command_scopes;
  // Plugin name -> the scope that applies to all of that plugin's commands.
  std::map<std::string, ScopeValues, std::less<>> plugin_scopes;
};

}  // namespace qv::framework
