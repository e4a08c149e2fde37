#pragma once
// Descriptions of the shell's 20 commands, its 2 typed events and the 9 named
// types that they carry, from which the web interface's bindings module is
// generated (tools/bindgen). They are plain data: nothing in the running shell
// reads them.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace qv::shell::descriptions {

// A type as a command, field or event names it.
struct TypeExpr {
  enum class Kind { Text, Bool, U8, Unit, Optional, List, Reference, Channel };
  Kind kind = Kind::Unit;
  std::vector<TypeExpr> inner;  // the element of Optional, List and Channel
  std::string reference;        // the named type of Reference

  static TypeExpr text() { return {Kind::Text, {}, {}}; }
  static TypeExpr boolean() { return {Kind::Bool, {}, {}}; }
  static TypeExpr u8() { return {Kind::U8, {}, {}}; }
  static TypeExpr unit() { return {Kind::Unit, {}, {}}; }
  static TypeExpr optional(TypeExpr t) { return {Kind::Optional, {std::move(t)}, {}}; }
  static TypeExpr list(TypeExpr t) { return {Kind::List, {std::move(t)}, {}}; }
  static TypeExpr channel(TypeExpr t) { return {Kind::Channel, {std::move(t)}, {}}; }
  static TypeExpr named(std::string name) { return {Kind::Reference, {}, std::move(name)}; }
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct FieldDescription {
  std::string name;  // the field's own name, not its JSON key
  TypeExpr type;
  std::string documentation;
  std::optional<std::string> deprecation;
  Attributes attributes;
};

struct VariantDescription {
  std::string name;
  std::vector<TypeExpr> fields;  // unnamed fields; none for a unit variant
  std::string documentation;
  std::optional<std::string> deprecation;
};

struct NamedType {
  enum class Body { Record, UnitRecord, Enumeration };
  std::string name;
  std::string module_path;
  std::string documentation;
  std::optional<std::string> deprecation;
  std::vector<std::string> generics;
  Body body = Body::Record;
  std::vector<FieldDescription> fields;
  std::vector<VariantDescription> variants;
  Attributes attributes;

  // The value of a serialisation attribute, or nothing.
  std::optional<std::string> attribute(std::string_view key) const;
};

// The named types, each described once, on its first reference.
class TypeRegistry {
 public:
  using Builder = void (*)(NamedType&);
  // A reference to the type identified by `id`; `build` fills its
  // description in on the first reference only.
  TypeExpr reference(std::type_index id, Builder build);
  template <class T>
  TypeExpr reference(Builder build) {
    return reference(std::type_index(typeid(T)), build);
  }

  std::size_t size() const { return by_id_.size(); }
  const NamedType* find(std::string_view name) const;
  // The described types ordered by name.
  std::vector<const NamedType*> sorted() const;

 private:
  std::map<std::type_index, NamedType> by_id_;
};

struct Parameter {
  std::string name;
  TypeExpr type;
};

struct CommandResult {
  enum class Form { None, Value, Result };
  Form form = Form::None;
  std::optional<TypeExpr> value;  // the value type, or the ok type of Result
  std::optional<TypeExpr> error;  // the error type of Result (always text)
};

struct CommandDescription {
  std::string name;
  bool asynchronous = false;
  std::vector<Parameter> parameters;  // only those that the page supplies
  CommandResult result;
  std::string documentation;
  std::optional<std::string> deprecation;
};

struct EventDescription {
  std::string name;
  TypeExpr payload;
};

// The named types' builders.
void type_info_server_ready_data(NamedType& t);
void type_info_server_config(NamedType& t);
void type_info_init_step(NamedType& t);
void type_info_sqlite_migration_progress(NamedType& t);
void type_info_loading_window_complete(NamedType& t);
void type_info_wsl_config(NamedType& t);
void type_info_wsl_path_mode(NamedType& t);
void type_info_linux_display_backend(NamedType& t);
void type_info_claude_import_result(NamedType& t);

// One builder per command signature; the name is the command's.
CommandDescription command_type_set_default_server_url(TypeRegistry& types, std::string_view name);
// Shared by the commands that take one text under `parameter` and answer text.
CommandDescription command_type_parse_markdown_command(TypeRegistry& types, std::string_view name,
                                                       std::string parameter);
CommandDescription command_type_check_app_exists(TypeRegistry& types, std::string_view name);
CommandDescription command_type_wsl_path(TypeRegistry& types, std::string_view name);
CommandDescription command_type_set_dock_icon(TypeRegistry& types, std::string_view name);
CommandDescription command_type_get_default_server_url(TypeRegistry& types, std::string_view name);
CommandDescription command_type_open_path(TypeRegistry& types, std::string_view name);
CommandDescription command_type_get_server_config(TypeRegistry& types, std::string_view name);
CommandDescription command_type_resolve_app_path(TypeRegistry& types, std::string_view name);
CommandDescription command_type_await_initialization(TypeRegistry& types, std::string_view name);
CommandDescription command_type_get_wsl_config(TypeRegistry& types, std::string_view name);
CommandDescription command_type_import_claude_credentials(TypeRegistry& types, std::string_view name);
CommandDescription command_type_set_display_backend(TypeRegistry& types, std::string_view name);
CommandDescription command_type_get_display_backend(TypeRegistry& types, std::string_view name);
CommandDescription command_type_set_wsl_config(TypeRegistry& types, std::string_view name);

// The 20 commands in registration order, registering the types they reference.
std::vector<CommandDescription> command_type_list(TypeRegistry& types);

TypeExpr event_type_loading_window_complete(TypeRegistry& types);
TypeExpr event_type_sqlite_migration_progress(TypeRegistry& types);
// The 2 typed events in registration order.
std::vector<EventDescription> event_list(TypeRegistry& types);

}  // namespace qv::shell::descriptions
