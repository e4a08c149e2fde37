#pragma once
// Resolves capability files against the permission catalogues into the
// permission table that the executable carries, and writes that table as a
// C++ header. Runs when the program is built; nothing of it runs in the
// program itself.
//
// A catalogue (one beside the code of each plugin and core group):
//   {"identifier": "core:window", "plugin": "window" | null,
//    "commands": [...],               -> "allow-<cmd>" and "deny-<cmd>" each
//    "scopes": {"<name>": {"allow": [...], "deny": [...]}},   plugin-wide
//    "sets": {"default": ["allow-x", "<other catalogue>:<permission>", ...]}}
// Command names are written with "_"; permission names with "-".
// A capability:
//   {"identifier": ..., "local": true, "windows": [globs], "webviews": [globs],
//    "permissions": ["<catalogue>:<permission>", ...]}

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qv::acl {

struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool operator==(const Grant&) const = default;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedTable {
  // Invoke name -> grants (every grant is for the local execution context).
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, Scope> plugin_scopes;
};

// `catalogues` and `capabilities` are the parsed files, each paired with its
// name for error texts. Errors name the file and what is wrong in it.
std::expected<ResolvedTable, std::string> resolve(
    const std::vector<std::pair<std::string, nlohmann::json>>& catalogues,
    const std::vector<std::pair<std::string, nlohmann::json>>& capabilities);

// The C++ header with the resolved table as constants (namespace qv::config).
std::string render_header(const ResolvedTable& table);

}  // namespace qv::acl
