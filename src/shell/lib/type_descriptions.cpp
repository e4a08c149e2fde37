/*
 * Builds plain descriptions of commands, events and the types they carry, all tied together by one
 * registry that the caller passes in. A command or event builder first asks the registry for each
 * named type it needs; the registry runs the matching type builder if the type is new and hands
 * back a reference that holds just the type's name. The full description therefore stays in the
 * registry, and a reader has to look the name up there. The command list registers seven types and
 * the event list the other two, so both must run on the same registry before it holds the complete
 * set.
 */
#include "shell/lib/type_descriptions.hpp"

#include <algorithm>

#include "shell/types.hpp"

namespace qv::shell::descriptions {

// Scans in stored order, so if a key occurs twice the first entry wins. The value is returned as a
// copy, and a missing key gives nullopt, which differs from a key stored with an empty value.
std::optional<std::string> NamedType::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return v;
  return std::nullopt;
}

// The type's identity is the C++ type, not its name. Once an id is present, `build` is ignored, so
// callers that share an id have to pass the same builder.
TypeExpr TypeRegistry::reference(std::type_index id, Builder build) {
  // try_emplace inserts an empty NamedType for a new id and leaves an existing one untouched. The
  // builder therefore starts from the defaults and sets just what differs from them.
  auto [it, inserted] = by_id_.try_emplace(id);
  if (inserted) build(it->second);
  // Read after the build, because the builder is what sets the name. A builder that left it empty
  // would yield a reference that cannot be resolved by name.
  return TypeExpr::named(it->second.name);
}

// The map is keyed by type id, so a search by name has to walk the entries. The pointer refers to
// the registry's own entry; std::map keeps it valid while more types are added, but not beyond the
// registry's lifetime.
const NamedType* TypeRegistry::find(std::string_view name) const {
  for (const auto& [id, type] : by_id_)
    if (type.name == name) return &type;
  return nullptr;
}

// The map's own order follows std::type_index, which the language does not fix between builds or
// runs. Sorting by name gives an order that does not depend on it. The pointers refer to the
// registry's entries and must not outlive it.
std::vector<const NamedType*> TypeRegistry::sorted() const {
  std::vector<const NamedType*> out;
  for (const auto& [id, type] : by_id_) out.push_back(&type);
  std::sort(out.begin(), out.end(), [](const NamedType* a, const NamedType* b) { return a->name < b->name; });
  return out;
}

// --- Named types ----------------------------------------------------------------------

namespace {

// Leaves documentation empty and deprecation unset. The initialiser is positional, so it has to
// follow the member order of FieldDescription.
FieldDescription field(std::string name, TypeExpr type, Attributes attributes = {}) {
  return {std::move(name), std::move(type), {}, std::nullopt, std::move(attributes)};
}

// The empty second member is the list of unnamed fields, which is what makes this a variant
// without data.
VariantDescription unit_variant(std::string name) { return {std::move(name), {}, {}, std::nullopt}; }

}  // namespace

void type_info_server_ready_data(NamedType& t) {
  t.name = "ServerReadyData";
  t.module_path = "quorvel_command_lib";
  t.body = NamedType::Body::Record;
  // Username and password are optional here, whereas the ServerConfig description has both as
  // plain text.
  t.fields = {field("url", TypeExpr::text()), field("username", TypeExpr::optional(TypeExpr::text())),
              field("password", TypeExpr::optional(TypeExpr::text()))};
}

void type_info_server_config(NamedType& t) {
  t.name = "ServerConfig";
  t.module_path = "quorvel_command_lib::init";
  t.body = NamedType::Body::Record;
  // The field keeps its declared name, and the differing JSON key is recorded beside it as a
  // `rename` attribute. A reader that used the name alone would get server_url instead of
  // serverURL.
  t.fields = {field("server_url", TypeExpr::text(), {{"rename", "serverURL"}}), field("username", TypeExpr::text()),
              field("password", TypeExpr::text()), field("platform", TypeExpr::text())};
}

void type_info_init_step(NamedType& t) {
  t.name = "InitStep";
  t.module_path = "quorvel_command_lib";
  t.body = NamedType::Body::Enumeration;
  // Variant names are stored as declared. The case rule is kept as an attribute and not applied
  // here, so turning ServerWaiting into server_waiting is left to whoever reads the description.
  t.variants = {unit_variant("ServerWaiting"), unit_variant("SqliteWaiting"), unit_variant("Done")};
  t.attributes = {{"tag", "phase"}, {"rename_all", "snake_case"}};
}

void type_info_sqlite_migration_progress(NamedType& t) {
  t.name = "SqliteMigrationProgress";
  t.module_path = "quorvel_command_lib::cli::sqlite_migration";
  t.body = NamedType::Body::Enumeration;
  // InProgress carries one unnamed 8-bit number, so it is spelled out instead of going through
  // unit_variant. The `tag` and `content` attributes name the keys for the variant and for that
  // number: type and value.
  t.variants = {{"InProgress", {TypeExpr::u8()}, {}, std::nullopt}, unit_variant("Done")};
  t.attributes = {{"tag", "type"}, {"content", "value"}};
}

void type_info_loading_window_complete(NamedType& t) {
  t.name = "LoadingWindowComplete";
  t.module_path = "quorvel_command_lib";
  // No fields are set: the event carries no data beyond the fact that it occurred.
  t.body = NamedType::Body::UnitRecord;
}

void type_info_wsl_config(NamedType& t) {
  t.name = "WslConfig";
  t.module_path = "quorvel_command_lib::server";
  t.body = NamedType::Body::Record;
  t.fields = {field("enabled", TypeExpr::boolean())};
}

void type_info_wsl_path_mode(NamedType& t) {
  t.name = "WslPathMode";
  t.module_path = "quorvel_command_lib";
  t.body = NamedType::Body::Enumeration;
  t.variants = {unit_variant("Windows"), unit_variant("Linux")};
  t.attributes = {{"rename_all", "snake_case"}};
}

void type_info_linux_display_backend(NamedType& t) {
  t.name = "LinuxDisplayBackend";
  t.module_path = "quorvel_command_lib";
  t.body = NamedType::Body::Enumeration;
  t.variants = {unit_variant("Wayland"), unit_variant("Auto")};
  // For one-word variants such as Wayland, camelCase and the snake_case used by WslPathMode give
  // the same result, wayland. The two would differ as soon as a variant of two words was added.
  t.attributes = {{"rename_all", "camelCase"}};
}

void type_info_claude_import_result(NamedType& t) {
  // Gives a fresh expression at each use, for the three fields that may be absent.
  const auto optional_text = [] { return TypeExpr::optional(TypeExpr::text()); };
  t.name = "ClaudeImportResult";
  t.module_path = "quorvel_command_lib::credentials";
  t.body = NamedType::Body::Record;
  // Field names stay in snake_case here; the type-wide `rename_all` covers them, so
  // has_access_token stands for hasAccessToken without a `rename` of its own.
  t.fields = {field("source", TypeExpr::text()),
              field("provider", TypeExpr::text()),
              field("format", TypeExpr::text()),
              field("has_access_token", TypeExpr::boolean()),
              field("has_refresh_token", TypeExpr::boolean()),
              field("expires_at", optional_text()),
              field("account", optional_text()),
              field("token_fields", TypeExpr::list(TypeExpr::text())),
              field("modified_ms", optional_text())};
  t.attributes = {{"rename_all", "camelCase"}};
}

// --- Commands -------------------------------------------------------------------------------

namespace {

// A parameter as the body declares it; the framework supplies those without
// a type, and they are left out of the description.
struct Declared {
  std::string name;
  // Empty marks a parameter supplied by the framework.
  std::optional<TypeExpr> type;
};

CommandResult ok_or_text(TypeExpr ok) { return {CommandResult::Form::Result, std::move(ok), TypeExpr::text()}; }
CommandResult value_of(TypeExpr value) { return {CommandResult::Form::Value, std::move(value), std::nullopt}; }

// Keeps the declared order while dropping untyped parameters. For set_default_server_url, the
// declared app and url become a single parameter, url. The arguments are taken by value so that
// their contents can be moved into the description.
CommandDescription describe(std::string_view name, bool asynchronous, std::vector<Declared> declared,
                            CommandResult result, std::string documentation = {}) {
  CommandDescription d;
  d.name = std::string(name);
  d.asynchronous = asynchronous;
  for (auto& p : declared)
    if (p.type) d.parameters.push_back({std::move(p.name), std::move(*p.type)});
  d.result = std::move(result);
  d.documentation = std::move(documentation);
  return d;
}

// Shared by the getter and the setter, so both pair the same id with the same builder and
// whichever runs first registers the type.
TypeExpr wsl_config(TypeRegistry& types) { return types.reference<WslConfig>(type_info_wsl_config); }

}  // namespace

CommandDescription command_type_set_default_server_url(TypeRegistry&, std::string_view name) {
  return describe(name, true, {{"app", std::nullopt}, {"url", TypeExpr::optional(TypeExpr::text())}},
                  ok_or_text(TypeExpr::unit()));
}

// Shared by parse_markdown_command and capture_screen: one text in, text out.
CommandDescription command_type_parse_markdown_command(TypeRegistry&, std::string_view name, std::string parameter) {
  return describe(name, true, {{std::move(parameter), TypeExpr::text()}}, ok_or_text(TypeExpr::text()));
}

CommandDescription command_type_check_app_exists(TypeRegistry&, std::string_view name) {
  return describe(name, false, {{"app_name", TypeExpr::text()}}, value_of(TypeExpr::boolean()));
}

CommandDescription command_type_wsl_path(TypeRegistry& types, std::string_view name) {
  const TypeExpr mode = types.reference<WslPathMode>(type_info_wsl_path_mode);
  // The mode is optional around a reference, not a reference to an optional type: the registry
  // holds the bare WslPathMode.
  return describe(name, false, {{"path", TypeExpr::text()}, {"mode", TypeExpr::optional(mode)}},
                  ok_or_text(TypeExpr::text()));
}

CommandDescription command_type_set_dock_icon(TypeRegistry&, std::string_view name) {
  return describe(name, true, {{"app", std::nullopt}, {"icon", TypeExpr::text()}}, ok_or_text(TypeExpr::unit()));
}

CommandDescription command_type_get_default_server_url(TypeRegistry&, std::string_view name) {
  return describe(name, false, {{"app", std::nullopt}}, ok_or_text(TypeExpr::optional(TypeExpr::text())));
}

CommandDescription command_type_open_path(TypeRegistry&, std::string_view name) {
  return describe(name, false,
                  {{"_app", std::nullopt},
                   {"path", TypeExpr::text()},
                   {"app_name", TypeExpr::optional(TypeExpr::text())}},
                  ok_or_text(TypeExpr::unit()));
}

CommandDescription command_type_get_server_config(TypeRegistry& types, std::string_view name) {
  const TypeExpr config = types.reference<ServerConfig>(type_info_server_config);
  return describe(name, true, {{"state", std::nullopt}}, ok_or_text(config),
                  " Inject sidecar connection info into the React app via window.__QUORVEL__");
}

CommandDescription command_type_resolve_app_path(TypeRegistry&, std::string_view name) {
  return describe(name, false, {{"app_name", TypeExpr::text()}}, value_of(TypeExpr::optional(TypeExpr::text())));
}

CommandDescription command_type_await_initialization(TypeRegistry& types, std::string_view name) {
  const TypeExpr step = types.reference<InitStep>(type_info_init_step);
  const TypeExpr ready = types.reference<ServerReadyData>(type_info_server_ready_data);
  // The two state parameters are dropped, leaving `events`, a channel whose element is InitStep.
  // The progress steps travel over that channel, while the connection data is the command's
  // result.
  return describe(name, true,
                  {{"state", std::nullopt}, {"init_state", std::nullopt}, {"events", TypeExpr::channel(step)}},
                  ok_or_text(ready));
}

CommandDescription command_type_get_wsl_config(TypeRegistry& types, std::string_view name) {
  return describe(name, false, {{"app", std::nullopt}}, ok_or_text(wsl_config(types)));
}

CommandDescription command_type_import_claude_credentials(TypeRegistry& types, std::string_view name) {
  const TypeExpr result = types.reference<ClaudeImportResult>(type_info_claude_import_result);
  return describe(name, true, {}, ok_or_text(result));
}

CommandDescription command_type_set_display_backend(TypeRegistry& types, std::string_view name) {
  const TypeExpr backend = types.reference<LinuxDisplayBackend>(type_info_linux_display_backend);
  // A leading underscore plays no part in the filtering: `_backend` has a type and stays under
  // that exact name, while `_app` has none and is dropped.
  return describe(name, false, {{"_app", std::nullopt}, {"_backend", backend}}, ok_or_text(TypeExpr::unit()));
}

CommandDescription command_type_get_display_backend(TypeRegistry& types, std::string_view name) {
  const TypeExpr backend = types.reference<LinuxDisplayBackend>(type_info_linux_display_backend);
  return describe(name, false, {}, value_of(TypeExpr::optional(backend)));
}

CommandDescription command_type_set_wsl_config(TypeRegistry& types, std::string_view name) {
  return describe(name, false, {{"app", std::nullopt}, {"config", wsl_config(types)}}, ok_or_text(TypeExpr::unit()));
}

std::vector<CommandDescription> command_type_list(TypeRegistry& types) {
  std::vector<CommandDescription> list;
  // Matches the number of entries pushed below. It merely avoids reallocation, so a stale number
  // would not change the result.
  list.reserve(20);
  // The empty braces give a default CommandResult, whose form is None: neither a value nor an
  // error.
  list.push_back(describe("kill_sidecar", false, {{"app", std::nullopt}}, {}));
  list.push_back(describe("install_cli", false, {{"app", std::nullopt}}, ok_or_text(TypeExpr::text())));
  list.push_back(command_type_import_claude_credentials(types, "import_claude_credentials"));
  // The adjacent literals join into a text of two lines, each starting with a space that is kept
  // as part of the documentation.
  list.push_back(describe("import_anthropic_long_lived_token", true, {}, ok_or_text(TypeExpr::unit()),
                          " Read `~/secrets/anthropic-long-lived-token.env`, parse "
                          "`ANTHROPIC_ACCESS_TOKEN=\"...\"`,\n"
                          " and write the token into `~/.local/share/quorvel-go/auth.json` as an OAuth entry."));
  list.push_back(command_type_await_initialization(types, "await_initialization"));
  list.push_back(command_type_get_default_server_url(types, "get_default_server_url"));
  list.push_back(command_type_set_default_server_url(types, "set_default_server_url"));
  list.push_back(command_type_get_wsl_config(types, "get_wsl_config"));
  list.push_back(command_type_set_wsl_config(types, "set_wsl_config"));
  list.push_back(command_type_get_display_backend(types, "get_display_backend"));
  list.push_back(command_type_set_display_backend(types, "set_display_backend"));
  list.push_back(command_type_parse_markdown_command(types, "parse_markdown_command", "markdown"));
  list.push_back(command_type_check_app_exists(types, "check_app_exists"));
  list.push_back(command_type_wsl_path(types, "wsl_path"));
  list.push_back(command_type_resolve_app_path(types, "resolve_app_path"));
  list.push_back(command_type_open_path(types, "open_path"));
  // Same signature as parse_markdown_command; the parameter name passed here is what tells the two
  // descriptions apart, besides the command name.
  list.push_back(command_type_parse_markdown_command(types, "capture_screen", "mode"));
  list.push_back(command_type_set_dock_icon(types, "set_dock_icon"));
  list.push_back(describe("get_dock_icon", true, {{"app", std::nullopt}}, ok_or_text(TypeExpr::text())));
  list.push_back(command_type_get_server_config(types, "get_server_config"));
  return list;
}

// --- Events ---------------------------------------------------------------------------------

TypeExpr event_type_loading_window_complete(TypeRegistry& types) {
  return types.reference<LoadingWindowComplete>(type_info_loading_window_complete);
}

TypeExpr event_type_sqlite_migration_progress(TypeRegistry& types) {
  return types.reference<SqliteMigrationProgress>(type_info_sqlite_migration_progress);
}

// Braced initialisers are evaluated left to right, so the types are registered in the order of the
// events.
std::vector<EventDescription> event_list(TypeRegistry& types) {
  return {{"loading-window-complete", event_type_loading_window_complete(types)},
          {"sqlite-migration-progress", event_type_sqlite_migration_progress(types)}};
}

}  // namespace qv::shell::descriptions
