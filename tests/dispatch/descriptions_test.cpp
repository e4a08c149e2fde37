// The command, event and type descriptions, and the committed bindings module
// that is generated from them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "render.hpp"
#include "shell/lib/commands.hpp"
#include "shell/lib/type_descriptions.hpp"

namespace qv::shell::descriptions {
namespace {

using Form = CommandResult::Form;
using Kind = TypeExpr::Kind;

TEST(Descriptions, CommandsFollowTheDispatcherTable) {
  // The registry is shared by the calls below and gains the named types that each one refers to,
  // so the counts depend on the order of the calls.
  TypeRegistry types;
  const auto list = command_type_list(types);
  const auto names = command_names();
  // Equal sizes must be settled first, because the loop uses one index for both lists.
  ASSERT_EQ(list.size(), names.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, names[i]);
    EXPECT_EQ(list[i].asynchronous, runs_as_task(names[i])) << names[i];
    EXPECT_FALSE(list[i].deprecation.has_value());
    if (list[i].result.form == Form::Result) {
      ASSERT_TRUE(list[i].result.error.has_value());
      EXPECT_EQ(list[i].result.error->kind, Kind::Text);
    }
  }
  // Seven named types are referenced by the commands, the other two by the
  // events; each is described once.
  EXPECT_EQ(types.size(), 7u);
  // This type belongs to an event, so it is absent until event_list has run on the same registry.
  EXPECT_EQ(types.find("LoadingWindowComplete"), nullptr);
  const auto events = event_list(types);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "loading-window-complete");
  EXPECT_EQ(events[1].name, "sqlite-migration-progress");
  EXPECT_EQ(types.size(), 9u);
  // Describing the commands again must add nothing: a type already registered is not entered
  // twice, and the count stays at nine.
  command_type_list(types);
  EXPECT_EQ(types.size(), 9u);
}

TEST(Descriptions, SignaturesAndResults) {
  TypeRegistry types;
  const auto list = command_type_list(types);
  // The returned reference points into the list, which has to outlive it. An unknown name throws,
  // which fails the test and avoids returning a dangling reference.
  const auto by_name = [&](std::string_view n) -> const CommandDescription& {
    for (const auto& c : list)
      if (c.name == n) return c;
    throw std::runtime_error("no command " + std::string(n));
  };
  EXPECT_EQ(by_name("kill_sidecar").result.form, Form::None);
  // These can fail but carry no value on success. That differs from kill_sidecar, which has no
  // result form: the generated module gives Promise<null> for set_display_backend and
  // Promise<void> for kill_sidecar.
  for (const char* unit : {"import_anthropic_long_lived_token", "set_default_server_url", "set_wsl_config",
                           "set_display_backend", "open_path", "set_dock_icon"}) {
    EXPECT_EQ(by_name(unit).result.form, Form::Result) << unit;
    EXPECT_EQ(by_name(unit).result.value->kind, Kind::Unit) << unit;
  }
  for (const char* plain : {"get_display_backend", "check_app_exists", "resolve_app_path"})
    EXPECT_EQ(by_name(plain).result.form, Form::Value) << plain;

  const auto& init = by_name("await_initialization");
  ASSERT_EQ(init.parameters.size(), 1u);
  EXPECT_EQ(init.parameters[0].name, "events");
  EXPECT_EQ(init.parameters[0].type.kind, Kind::Channel);
  // A channel keeps its message type as its first inner expression, by reference to a named type.
  // The generated signature shows only Channel.
  EXPECT_EQ(init.parameters[0].type.inner.at(0).reference, "InitStep");
  EXPECT_TRUE(by_name("get_server_config").parameters.empty());
  // The description keeps the leading underscore; the generated function drops it and takes
  // "backend".
  EXPECT_EQ(by_name("set_display_backend").parameters.at(0).name, "_backend");
  EXPECT_EQ(by_name("wsl_path").parameters.at(1).type.kind, Kind::Optional);

  for (const auto& c : list) {
    if (c.name == "import_anthropic_long_lived_token") {
      EXPECT_EQ(c.documentation.size(), 170u);
      // The text spans lines: bytes 0 to 86 are the first, the line break is byte 87, and 82 bytes
      // follow, giving 170.
      EXPECT_EQ(c.documentation.find('\n'), 87u);
      EXPECT_EQ(c.documentation[0], ' ');
    } else if (c.name == "get_server_config") {
      EXPECT_EQ(c.documentation, " Inject sidecar connection info into the React app via window.__QUORVEL__");
      EXPECT_EQ(c.documentation.size(), 73u);
    } else {
      EXPECT_TRUE(c.documentation.empty()) << c.name;
    }
  }

  // The lookup works because command_type_list has already filled the registry.
  const NamedType* config = types.find("ServerConfig");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->module_path, "quorvel_command_lib::init");
  EXPECT_TRUE(config->attributes.empty());
  ASSERT_EQ(config->fields.at(0).attributes.size(), 1u);
  // The rename is only recorded as an attribute here; the generated module still uses the field
  // name server_url.
  EXPECT_EQ(config->fields[0].attributes[0], (std::pair<std::string, std::string>{"rename", "serverURL"}));
}

TEST(Bindings, CommittedModuleMatchesTheGenerator) {
  std::ifstream in(QUORVEL_BINDINGS_TS, std::ios::binary);
  ASSERT_TRUE(in) << QUORVEL_BINDINGS_TS;
  std::stringstream committed;
  committed << in.rdbuf();
  // The comparison is byte for byte, so even a change in white space or line endings makes the
  // committed module stale.
  EXPECT_EQ(committed.str(), bindgen::render_bindings())
      << "web/src/lib/bindings.ts is stale: run `ninja -C build bindings`";
}

TEST(Bindings, ModuleShape) {
  const std::string ts = bindgen::render_bindings();
  // No documentation comments, the field name server_url, the functions in
  // table order with their camel-case keys.
  EXPECT_EQ(ts.find("/**"), std::string::npos);
  EXPECT_NE(ts.find("  server_url: string;\n"), std::string::npos);
  EXPECT_EQ(ts.find("serverURL"), std::string::npos);
  EXPECT_NE(ts.find("setDisplayBackend(backend: LinuxDisplayBackend): Promise<null>"), std::string::npos);
  // The command name stays in snake case, while the keys of the argument object are in camel case.
  EXPECT_NE(ts.find("invoke<null>(\"open_path\", { path, appName })"), std::string::npos);
  // An optional parameter is written as a union with null, not as one that the caller may leave
  // out.
  EXPECT_NE(ts.find("wslPath(path: string, mode: \"windows\" | \"linux\" | null): Promise<string>"),
            std::string::npos);
  EXPECT_NE(ts.find("killSidecar(): Promise<void>"), std::string::npos);
  std::size_t last = 0;
  for (const char* fn : {"killSidecar(", "installCli(", "awaitInitialization(events: Channel)", "getDisplayBackend(",
                         "checkAppExists(appName: string)", "getServerConfig("}) {
    const std::size_t at = ts.find(fn);
    // This check has to come before the comparison: npos is the largest size_t value, so a
    // function that was not found would otherwise count as coming after the previous one.
    ASSERT_NE(at, std::string::npos) << fn;
    EXPECT_GT(at, last) << fn;
    last = at;
  }
}

}  // namespace
}  // namespace qv::shell::descriptions
