#pragma once
// The plugin scope check: plugins that act on a target (a URL to open, for
// one) ask here whether the permission table's scope for the plugin lets it.

#include <nlohmann/json.hpp>
#include <string_view>

#include "framework/app.hpp"
#include "framework/permissions.hpp"

namespace qv::framework {

// True when `value` passes the plugin scope table's entry for `plugin`:
// it matches an allowed entry and no denied one ("*" stands for any text).
bool plugin_scope_allows(const AppHandle& app, std::string_view plugin,
                         const nlohmann::json& value);

// The same decision against one set of scope values. A text in a scope entry
// is a glob pattern for the text at the same place in `value`; an object
// entry matches when each of its members matches the member of that name;
// other values must be equal.
bool scope_values_allow(const ScopeValues& scope, const nlohmann::json& value);

}  // namespace qv::framework
