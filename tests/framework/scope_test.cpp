// The plugin scope check: glob patterns of the scope entries against the
// targets that plugins pass, allowed and denied entries, missing plugins.

#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/scope.hpp"
#include "util/glob.hpp"

namespace qv::framework {
namespace {

// Checks the plugin scope rules from the inside out: first the glob matcher on its own, then the
// allow and deny decision built on it, then the lookup by plugin name in a built application. The
// first two tests are tables of cases, each with its expected answer, and a failing row prints its
// input. The last test takes the full path: an entry placed in the context's permissions must
// still decide after the builder has taken that context over.
TEST(GlobMatch, StarAndQuestionMarkKeepTheirMeaningAndNothingElseIsSpecial) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // A pattern has to cover the whole text, case included: "main" refuses both "Main" and "main2".
  // A star may stand for nothing, a question mark takes exactly one character, so "m?in" refuses
  // "min". Brackets are plain characters, so "[a]" does not match "a".
  const Case cases[] = {
      {"main", "main", true},       {"main", "Main", false},      {"main", "main2", false},
      {"main", "mai", false},       {"main", "", false},          {"", "", true},
      {"*", "", true},              {"*", "any/thing", true},     {"main*", "main2", true},
      {"main*", "mai", false},      {"m?in", "main", true},       {"m?in", "min", false},
      {"*-*", "a-b-c", true},       {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},
      {"https://*", "https://x/?q=1", true},                      {"https://*", "http://x", false},
      {"[a]", "a", false},          {"**", "x", true},            {"*a", "bbba", true},
  };
  for (const auto& c : cases) EXPECT_EQ(util::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(ScopeValues, AValueMustMatchAnAllowedEntryAndNoDeniedOne) {
  ScopeValues opener;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back({{"url", url}});
  // Copied before the deny entry is added, so `opener` stays a scope with allowed entries only.
  ScopeValues with_deny = opener;
  with_deny.deny.push_back({{"url", "https://evil.example/*"}});

  struct Case {
    const ScopeValues* scope;
    nlohmann::json value;
    bool allowed;
  };
  // Values that are not an object, lack the "url" key or hold a number there are refused. An extra
  // key such as "with" does not stop a match.
  const Case cases[] = {
      {&opener, {{"url", "https://example.com/a?b#c"}}, true},
      {&opener, {{"url", "http://localhost:3000"}}, true},
      {&opener, {{"url", "mailto:someone@example.com"}}, true},
      {&opener, {{"url", "tel:+491234"}}, true},
      {&opener, {{"url", "file:///etc/passwd"}}, false},
      {&opener, {{"url", "HTTPS://example.com"}}, false},
      {&opener, {{"url", "javascript:alert(1)"}}, false},
      {&opener, {{"url", " https://example.com"}}, false},
      {&opener, {{"url", 42}}, false},
      {&opener, {{"path", "https://example.com"}}, false},
      {&opener, "https://example.com", false},
      {&opener, nullptr, false},
      {&opener, {{"url", "https://example.com"}, {"with", "firefox"}}, true},
      {&with_deny, {{"url", "https://example.com/"}}, true},
      {&with_deny, {{"url", "https://evil.example/x"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_values_allow(*c.scope, c.value), c.allowed) << c.value.dump();
}

TEST(PluginScope, ReadsTheContextsTableAndRefusesPluginsWithoutAnEntry) {
  Context context;
  context.permissions.plugin_scopes["opener"].allow.push_back({{"url", "https://*"}});
  // The scope entry has to be in place before this line, which moves the context away.
  auto app = Builder().build(std::move(context));
  ASSERT_TRUE(app) << app.error();
  const AppHandle& handle = app->handle();
  EXPECT_TRUE(plugin_scope_allows(handle, "opener", {{"url", "https://example.com"}}));
  EXPECT_FALSE(plugin_scope_allows(handle, "opener", {{"url", "tel:1"}}));
  // The URL would pass the entry of "opener"; it is refused because "shell" has no entry of its
  // own.
  EXPECT_FALSE(plugin_scope_allows(handle, "shell", {{"url", "https://example.com"}}));
  EXPECT_FALSE(plugin_scope_allows(handle, "", {{"url", "https://example.com"}}));
}

}  // namespace
}  // namespace qv::framework
