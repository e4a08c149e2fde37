#include "resolve.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace qv::acl {
namespace {

using Json = nlohmann::json;

// What one permission of a catalogue stands for.
struct Permission {
  std::string command;            // allow-/deny-: the invoke name
  bool deny = false;
  std::string scope_plugin;       // a plugin-wide scope: its plugin
  const Json* scope = nullptr;
  std::vector<std::string> set;   // a set: fully qualified members
};

struct Error {
  std::string text;
};

bool plain_name(const std::string& text, bool allow_colon) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || (allow_colon && c == ':');
  });
}

std::string dashed(std::string name) {
  std::ranges::replace(name, '_', '-');
  return name;
}

const Json& member(const std::string& file, const Json& object, const char* key, Json::value_t kind) {
  static const Json none;
  const auto it = object.find(key);
  if (it == object.end()) throw Error{file + ": missing \"" + key + "\""};
  if (it->type() != kind && !(kind == Json::value_t::string && it->is_null()))
    throw Error{file + ": \"" + key + "\" must be " + Json(kind).type_name()};
  return it == object.end() ? none : *it;
}

std::vector<std::string> strings(const std::string& file, const Json& list, const std::string& what) {
  if (!list.is_array()) throw Error{file + ": " + what + " must be an array"};
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (!item.is_string()) throw Error{file + ": " + what + " must hold texts"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

using Catalogue = std::map<std::string, Permission>;  // by fully qualified id

void add_catalogue(const std::string& file, const Json& doc, Catalogue& all) {
  if (!doc.is_object()) throw Error{file + ": not a JSON object"};
  const std::string id = member(file, doc, "identifier", Json::value_t::string).get<std::string>();
  if (!plain_name(id, true)) throw Error{file + ": bad identifier \"" + id + "\""};
  const Json& plugin_json = member(file, doc, "plugin", Json::value_t::string);
  const std::string plugin = plugin_json.is_null() ? "" : plugin_json.get<std::string>();
  if (!plugin.empty() && !plain_name(plugin, false)) throw Error{file + ": bad plugin name \"" + plugin + "\""};

  auto add = [&](const std::string& name, Permission permission) {
    const std::string full = id + ":" + name;
    if (!all.emplace(full, std::move(permission)).second) throw Error{file + ": permission " + full + " is declared twice"};
  };

  const auto commands = strings(file, member(file, doc, "commands", Json::value_t::array), "\"commands\"");
  if (!commands.empty() && plugin.empty()) throw Error{file + ": commands need a plugin name"};
  for (const auto& command : commands) {
    if (!plain_name(command, false)) throw Error{file + ": bad command name \"" + command + "\""};
    const std::string invoke = "plugin:" + plugin + "|" + command;
    add("allow-" + dashed(command), {invoke, false, {}, nullptr, {}});
    add("deny-" + dashed(command), {invoke, true, {}, nullptr, {}});
  }
  if (const auto scopes = doc.find("scopes"); scopes != doc.end()) {
    if (!scopes->is_object()) throw Error{file + ": \"scopes\" must be an object"};
    if (plugin.empty()) throw Error{file + ": scopes need a plugin name"};
    for (const auto& [name, scope] : scopes->items()) {
      if (!plain_name(name, false)) throw Error{file + ": bad scope name \"" + name + "\""};
      if (!scope.is_object()) throw Error{file + ": scope " + name + " must be an object"};
      for (const auto& [key, value] : scope.items())
        if ((key != "allow" && key != "deny") || !value.is_array())
          throw Error{file + ": scope " + name + " may hold only the arrays \"allow\" and \"deny\""};
      add(name, {{}, false, plugin, &scope, {}});
    }
  }
  if (const auto sets = doc.find("sets"); sets != doc.end()) {
    if (!sets->is_object()) throw Error{file + ": \"sets\" must be an object"};
    for (const auto& [name, members] : sets->items()) {
      if (!plain_name(name, false)) throw Error{file + ": bad set name \"" + name + "\""};
      Permission set;
      for (auto& m : strings(file, members, "set " + name))
        set.set.push_back(m.find(':') == std::string::npos
                              ? id + ":" + m
                              : m);
      add(name, std::move(set));
    }
  }
}

// Every allow-, deny- and scope permission that `id` stands for.
void expand(const Catalogue& all, const std::string& id, const std::string& file, std::vector<std::string>& path,
            std::set<std::string>& out) {
  const auto it = all.find(id);
  if (it == all.end()) throw Error{file + ": unknown permission " + id};
  if (std::ranges::find(path, id) != path.end()) throw Error{file + ": permission set " + id + " contains itself"};
  if (it->second.set.empty() && (!it->second.command.empty() || it->second.scope)) {
    out.insert(id);
    return;
  }
  path.push_back(id);
  for (const auto& m : it->second.set) expand(all, m, file, path, out);
  path.pop_back();
}

void add_grant(std::vector<Grant>& grants, const Grant& grant) {
  if (std::ranges::find(grants, grant) == grants.end()) grants.push_back(grant);
}

void add_capability(const std::string& file, const Json& doc, const Catalogue& all, ResolvedTable& table) {
  if (!doc.is_object()) throw Error{file + ": not a JSON object"};
  member(file, doc, "identifier", Json::value_t::string);
  // Pages of other origins are never granted anything: a capability is for
  // the application's own pages or it is a mistake.
  const auto local = doc.find("local");
  if (local == doc.end() || *local != true) throw Error{file + ": a capability must be for local pages (\"local\": true)"};
  if (doc.contains("remote")) throw Error{file + ": remote pages cannot be granted anything"};
  Grant grant;
  grant.windows = strings(file, member(file, doc, "windows", Json::value_t::array), "\"windows\"");
  if (const auto webviews = doc.find("webviews"); webviews != doc.end())
    grant.webviews = strings(file, *webviews, "\"webviews\"");
  if (grant.windows.empty() && grant.webviews.empty()) throw Error{file + ": names no window and no web view"};
  for (const auto& pattern : grant.windows)
    if (pattern.empty()) throw Error{file + ": empty window pattern"};

  std::set<std::string> leaves;
  for (const auto& id : strings(file, member(file, doc, "permissions", Json::value_t::array), "\"permissions\"")) {
    std::vector<std::string> path;
    expand(all, id, file, path, leaves);
  }
  for (const auto& id : leaves) {
    const Permission& p = all.at(id);
    if (p.scope) {
      Scope& scope = table.plugin_scopes[p.scope_plugin];
      for (const auto& v : p.scope->value("allow", Json::array())) scope.allow.push_back(v);
      for (const auto& v : p.scope->value("deny", Json::array())) scope.deny.push_back(v);
    } else {
      add_grant((p.deny ? table.denied : table.allowed)[p.command], grant);
    }
  }
}

// A C++ string literal for any text.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
      out += octal;
    }
  }
  return out + "\"";
}

}  // namespace

std::expected<ResolvedTable, std::string> resolve(const std::vector<std::pair<std::string, Json>>& catalogues,
                                                  const std::vector<std::pair<std::string, Json>>& capabilities) {
  try {
    Catalogue all;
    for (const auto& [file, doc] : catalogues) add_catalogue(file, doc, all);
    ResolvedTable table;
    for (const auto& [file, doc] : capabilities) add_capability(file, doc, all, table);
    return table;
  } catch (const Error& e) {
    return std::unexpected(e.text);
  }
}

std::string render_header(const ResolvedTable& table) {
  std::string out =
      "#pragma once\n"
      "// Generated by tools/acl-resolve from config/capabilities and the permission\n"
      "// catalogues; do not edit.\n\n"
      "#include <array>\n#include <span>\n#include <string_view>\n\n"
      "namespace qv::config {\n\n"
      "// One grant (or denial) of a command to pages of the application's own\n"
      "// origin in the windows or web views whose labels match the patterns.\n"
      "struct CommandGrantRow {\n"
      "  std::string_view command;\n"
      "  std::span<const std::string_view> windows;\n"
      "  std::span<const std::string_view> webviews;\n"
      "};\n\n"
      "// A plugin-wide scope; the values are JSON arrays.\n"
      "struct PluginScopeRow {\n"
      "  std::string_view plugin;\n"
      "  std::string_view allow_json;\n"
      "  std::string_view deny_json;\n"
      "};\n\n";
  // Each distinct pattern list once.
  std::map<std::vector<std::string>, std::string> lists;
  auto list_name = [&](const std::vector<std::string>& patterns) -> std::string {
    if (patterns.empty()) return "{}";
    auto [it, added] = lists.try_emplace(patterns, "kPatterns" + std::to_string(lists.size()));
    if (added) {
      out += "inline constexpr std::array<std::string_view, " + std::to_string(patterns.size()) + "> " + it->second +
             " = {";
      for (std::size_t i = 0; i < patterns.size(); ++i) out += (i ? ", " : "") + literal(patterns[i]);
      out += "};\n";
    }
    return it->second;
  };
  auto rows = [&](const char* name, const std::map<std::string, std::vector<Grant>>& map) {
    std::vector<std::string> lines;
    for (const auto& [command, grants] : map)
      for (const auto& grant : grants)
        lines.push_back("    {" + literal(command) + ", " + list_name(grant.windows) + ", " + list_name(grant.webviews) +
                        "},\n");
    std::string text = "inline constexpr std::array<CommandGrantRow, " + std::to_string(lines.size()) + "> " + name +
                       " = {{\n";
    for (const auto& line : lines) text += line;
    return text + "}};\n\n";
  };
  const std::string allowed = rows("kAllowedCommands", table.allowed);
  const std::string denied = rows("kDeniedCommands", table.denied);
  out += "\n" + allowed + denied;
  out += "inline constexpr std::array<PluginScopeRow, " + std::to_string(table.plugin_scopes.size()) +
         "> kPluginScopes = {{\n";
  for (const auto& [plugin, scope] : table.plugin_scopes)
    out += "    {" + literal(plugin) + ", " + literal(Json(scope.allow).dump()) + ", " + literal(Json(scope.deny).dump()) +
           "},\n";
  out += "}};\n\n}  // namespace qv::config\n";
  return out;
}

}  // namespace qv::acl
