// The permission table: what the build resolves from the capability files and
// the catalogues, what the compiled table grants, and the decision on a call.

#include <gtest/gtest.h>

#include <map>

#include "framework/bridge.hpp"
#include "framework/protocol.hpp"
#include "resolve.hpp"
#include "shell/app_context.hpp"

namespace qv::framework {
namespace {

// Cuts the plugin name out of an invoke name: 7 is the length of "plugin:", so "plugin:app|name"
// has its bar at 10 and yields substr(7, 3), "app". The caller must have checked the prefix and
// the bar first.
std::string plugin_of(const std::string& invoke_name) {
  const auto bar = invoke_name.find('|');
  return invoke_name.substr(7, bar - 7);
}

TEST(CompiledPermissionTable, GrantsExactly149CommandsToTheMainWindowOnly) {
  const PermissionTable table = shell::compiled_permission_table();
  ASSERT_EQ(table.allowed.size(), 149u);
  std::map<std::string, int> per_group;
  for (const auto& [name, grants] : table.allowed) {
    // Has to be an ASSERT, since plugin_of relies on both the prefix and the bar being there.
    ASSERT_TRUE(name.starts_with("plugin:") && name.find('|') != std::string::npos) << name;
    ++per_group[plugin_of(name)];
    // Stops the test before grants[0] is read from an empty list, and rules out a second grant
    // that could widen the first.
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].context, ExecutionContext::Local) << name;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grants[0].webviews.empty()) << name;
    EXPECT_FALSE(grants[0].scope) << name;
  }
  // Commands per plugin, adding up to the 149 above. The maps are compared whole, so a command
  // moved from one plugin to another fails here even though the total stays the same.
  const std::map<std::string, int> expected = {
      {"app", 8},          {"title-bar", 1}, {"deep-link", 1}, {"dialog", 3},  {"event", 4},
      {"image", 5},        {"menu", 22},     {"notification", 16},             {"opener", 2},
      {"path", 8},         {"process", 2},   {"resources", 1}, {"shell", 1},   {"store", 14},
      {"tray", 12},        {"updater", 4},   {"webview", 4},   {"window-state", 3},
      {"window", 38},
  };
  EXPECT_EQ(per_group, expected);
  for (const char* plugin : {"clipboard-manager", "http", "os"}) EXPECT_FALSE(per_group.contains(plugin)) << plugin;
  // These belong to plugins that do have grants, so the per-plugin counts alone would not show one
  // of them being swapped in for another command.
  for (const char* name : {"plugin:window|set_title", "plugin:window|create", "plugin:window|set_size",
                           "plugin:deep-link|register", "plugin:opener|open_path", "plugin:shell|execute"})
    EXPECT_FALSE(table.allowed.contains(name)) << name;

  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  ASSERT_EQ(table.plugin_scopes.size(), 1u);
  const ScopeValues& opener = table.plugin_scopes.at("opener");
  // Compared as JSON arrays, so the order of the URL patterns counts as well as their content.
  EXPECT_EQ(nlohmann::json(opener.allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(AclDecision, OnlyOurOwnPagesInTheWindowMainAreAllowed) {
  PermissionTable table = shell::compiled_permission_table();
  const std::string local = app_page_url("/");
  struct Case {
    std::string name, page, window;
    bool allowed;
  };
  // Each refused row departs from an allowed call in one respect: an ungranted command, another
  // window label, or a foreign or empty page. Labels must match whole and in the same case, so
  // "Main", "main2" and "mai" all fail against "main". The /loading page is accepted in the window
  // main, while the window labelled loading is refused even on a local page.
  const Case cases[] = {
      {"plugin:window|close", local, "main", true},
      {"plugin:window|start_resize_dragging", local, "main", true},
      {"plugin:event|emit", app_page_url("/loading"), "main", true},
      {"plugin:window|set_title", local, "main", false},
      {"plugin:event|emit", local, "loading", false},
      {"plugin:event|listen", local, "loading", false},
      {"plugin:app|name", local, "Main", false},
      {"plugin:app|name", local, "main2", false},
      {"plugin:app|name", local, "mai", false},
      {"plugin:app|name", local, "", false},
      {"plugin:os|locale", local, "main", false},
      {"plugin:http|fetch", local, "main", false},
      {"plugin:clipboard-manager|read_text", local, "main", false},
      {"plugin:app|name", "https://example.com/", "main", false},
      {"plugin:app|name", "quorvel-app://localhost.evil/", "main", false},
      {"plugin:app|name", "", "main", false},
      {"plugin:App|name", local, "main", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acl_allows(table, c.name, c.page, c.window, c.window), c.allowed) << c.name << " from " << c.window;

  // A web-view pattern grants on its own; a denial outweighs any grant.
  table.allowed["plugin:app|name"].push_back({ExecutionContext::Local, {}, {"side-*"}, std::nullopt});
  // The window "other" matches no window pattern, so the grant can only come from "side-*"
  // matching the web view "side-1".
  EXPECT_TRUE(acl_allows(table, "plugin:app|name", local, "other", "side-1"));
  // The ? stands for one character, so "m?in" covers "main". The compiled grant for main is still
  // in the table, which makes the next check a direct contest between grant and denial.
  table.denied["plugin:app|name"].push_back({ExecutionContext::Local, {"m?in"}, {}, std::nullopt});
  EXPECT_FALSE(acl_allows(table, "plugin:app|name", local, "main", "main"));
  // The denial reaches only what its own patterns match; neither "other" nor "side-1" fits "m?in",
  // so the web-view grant still holds.
  EXPECT_TRUE(acl_allows(table, "plugin:app|name", local, "other", "side-1"));
}

// Resolving: a minimal catalogue set and one capability, and what goes wrong.
TEST(AclResolve, ResolvesSetsAcrossCataloguesAndRefusesBrokenInput) {
  using nlohmann::json;
  // The catalogue lists only command names, yet its set refers to allow-get-it: resolving derives
  // an allow and a deny permission from each command, with underscores turned into dashes.
  const json group = {{"identifier", "core:thing"}, {"plugin", "thing"}, {"commands", {"get_it", "set_it"}},
                      {"sets", {{"default", {"allow-get-it"}}}}};
  const json whole = {{"identifier", "core"}, {"plugin", nullptr}, {"commands", json::array()},
                      {"sets", {{"default", {"core:thing:default"}}}}};
  const json opener = {{"identifier", "opener"}, {"plugin", "opener"}, {"commands", {"open_url"}},
                       {"scopes", {{"allow-web", {{"allow", {{{"url", "https://*"}}}}}}}},
                       {"sets", {{"default", {"allow-open-url", "allow-web"}}}}};
  // The first of each pair is a label that resolve puts in front of its error messages, as in
  // "again: permission ...".
  const std::vector<std::pair<std::string, json>> catalogues = {{"group", group}, {"whole", whole}, {"opener", opener}};
  auto capability = [](json permissions) {
    return std::vector<std::pair<std::string, json>>{
        {"cap", {{"identifier", "c"}, {"local", true}, {"windows", {"main"}}, {"permissions", std::move(permissions)}}}};
  };

  // core:default leads through core:thing:default to allow-get-it, crossing from one catalogue to
  // another, and ends as plugin:thing|get_it. opener:default brings both a command and a URL
  // scope. The deny entry lands in denied and adds nothing to allowed, hence two allowed commands.
  auto table = acl::resolve(catalogues, capability({"core:default", "opener:default", "core:thing:deny-set-it"}));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->allowed.size(), 2u);
  EXPECT_TRUE(table->allowed.contains("plugin:thing|get_it"));
  EXPECT_TRUE(table->allowed.contains("plugin:opener|open_url"));
  EXPECT_TRUE(table->denied.contains("plugin:thing|set_it"));
  ASSERT_TRUE(table->plugin_scopes.contains("opener"));
  EXPECT_EQ(table->plugin_scopes.at("opener").allow.size(), 1u);
  const std::string header = acl::render_header(*table);
  // Pins the exact text of a generated row, in which the window patterns are referred to by a
  // numbered array name.
  EXPECT_NE(header.find("{\"plugin:thing|get_it\", kPatterns0, {}}"), std::string::npos);

  struct Broken {
    std::vector<std::pair<std::string, json>> catalogues;
    std::vector<std::pair<std::string, json>> capabilities;
    std::string error;
  };
  json looped = whole;
  // The set lists itself, so expanding it without a cycle check would never end. It is added to a
  // copy, leaving the shared catalogue intact for the other cases.
  looped["sets"]["loop"] = {"core:loop"};
  // This capability and the next are each wrong in one way only, so the expected message cannot
  // come from another check.
  const json remote = {{"identifier", "c"}, {"local", false}, {"windows", {"main"}}, {"permissions", json::array()}};
  const json nowhere = {{"identifier", "c"}, {"local", true}, {"windows", json::array()}, {"permissions", json::array()}};
  // Permissions are addressed by catalogue identifier, not plugin name, which is why
  // "thing:default" is unknown while "core:thing:default" resolves. The last case has no
  // capabilities at all: a bad command name is refused even when nothing asks for it.
  const Broken cases[] = {
      {catalogues, capability({"core:thing:allow-fly"}), "cap: unknown permission core:thing:allow-fly"},
      {catalogues, capability({"thing:default"}), "cap: unknown permission thing:default"},
      {{{"group", group}, {"whole", looped}}, capability({"core:loop"}), "cap: permission set core:loop contains itself"},
      {{{"group", group}, {"again", group}}, capability({}), "again: permission core:thing:allow-get-it is declared twice"},
      {catalogues, {{"remote", remote}}, "remote: a capability must be for local pages (\"local\": true)"},
      {catalogues, {{"nowhere", nowhere}}, "nowhere: names no window and no web view"},
      {{{"bad", {{"identifier", "x"}, {"plugin", "x"}, {"commands", {"Bad Name"}}}}}, {}, "bad: bad command name \"Bad Name\""},
  };
  for (const auto& c : cases) {
    auto result = acl::resolve(c.catalogues, c.capabilities);
    // A case that resolves by mistake must stop here, before error() is read from a successful
    // result.
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace qv::framework
