/*
 * Decides whether a JSON value passes a plugin's scope by walking scope entry and value together;
 * a plugin absent from the table is refused.
 */
#include "framework/scope.hpp"

#include <algorithm>

#include "util/glob.hpp"

namespace qv::framework {
namespace {

bool matches(const nlohmann::json& entry, const nlohmann::json& value) {
  if (entry.is_string()) return value.is_string() && util::glob_match(entry.get_ref<const std::string&>(), value.get_ref<const std::string&>());
  if (entry.is_object()) {
    if (!value.is_object()) return false;
    // Members that only the value has are ignored, so the entry {} matches any object.
    for (const auto& [key, wanted] : entry.items()) {
      const auto it = value.find(key);
      if (it == value.end() || !matches(wanted, *it)) return false;
    }
    return true;
  }
  // Arrays land here too and compare whole: "*" inside one is literal text.
  return entry == value;
}

}  // namespace

bool scope_values_allow(const ScopeValues& scope, const nlohmann::json& value) {
  const auto hit = [&](const nlohmann::json& entry) { return matches(entry, value); };
  // A deny match overrides any allow match; an empty allow list refuses everything.
  return std::ranges::any_of(scope.allow, hit) && std::ranges::none_of(scope.deny, hit);
}

bool plugin_scope_allows(const AppHandle& app, std::string_view plugin, const nlohmann::json& value) {
  const auto& scopes = app.context().permissions.plugin_scopes;
  const auto it = scopes.find(plugin);
  return it != scopes.end() && scope_values_allow(it->second, value);
}

}  // namespace qv::framework
