#include "shell/types.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "shell/json_wire.hpp"

namespace qv::shell {
namespace {

using wire::append_string;
using wire::describe;
using wire::Met;
using wire::ReadError;
using wire::TextReader;

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// A unit enumeration read from a parsed value: its text, or a map whose only
// key is its text and whose value is null.
template <class Enum>
std::expected<Enum, std::string> read_unit_enum(const nlohmann::json& value,
                                                const std::array<std::pair<std::string_view, Enum>, 2>& variants) {
  const auto by_name = [&](const std::string& name) -> std::expected<Enum, std::string> {
    for (const auto& [text, variant] : variants)
      if (name == text) return variant;
    return std::unexpected("unknown variant `" + name + "`, expected `" + std::string(variants[0].first) + "` or `" +
                           std::string(variants[1].first) + "`");
  };
  if (value.is_string()) return by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    const auto member = value.begin();
    auto variant = by_name(member.key());
    if (!variant) return variant;
    if (!member.value().is_null()) return std::unexpected("invalid type: " + describe(member.value()) + ", expected unit");
    return variant;
  }
  return std::unexpected("invalid type: " + describe(value) + ", expected string or map");
}

// --- SqliteMigrationProgress ---------------------------------------------------

constexpr std::string_view kExpectingProgress = "adjacently tagged enum SqliteMigrationProgress";

enum class ProgressTag { InProgress, Done };

template <class T>
using Read = std::expected<T, ReadError>;

Read<ProgressTag> read_tag(TextReader& reader) {
  auto met = reader.read_scalar_or_peek();
  if (!met) return std::unexpected(met.error());
  if (met->kind != Met::Kind::String)
    return std::unexpected(ReadError{"invalid type: " + describe(*met) + ", expected variant identifier", met->at});
  if (met->text == "InProgress") return ProgressTag::InProgress;
  if (met->text == "Done") return ProgressTag::Done;
  return std::unexpected(
      ReadError{"unknown variant `" + met->text + "`, expected `InProgress` or `Done`", met->at});
}

// The content read for its tag: the progress byte of InProgress, null for Done.
std::expected<SqliteMigrationProgress, std::string> content_for(ProgressTag tag, const Met& met) {
  if (tag == ProgressTag::Done) {
    if (met.kind == Met::Kind::Null) return SqliteMigrationProgress{SqliteMigrationProgress::Done{}};
    return std::unexpected("invalid type: " + describe(met) + ", expected unit variant SqliteMigrationProgress::Done");
  }
  if (met.kind == Met::Kind::Uint) {
    if (met.uint_value <= 255)
      return SqliteMigrationProgress{SqliteMigrationProgress::InProgress{static_cast<std::uint8_t>(met.uint_value)}};
    return std::unexpected("invalid value: integer `" + std::to_string(met.uint_value) + "`, expected u8");
  }
  if (met.kind == Met::Kind::Int)
    return std::unexpected("invalid value: integer `" + std::to_string(met.int_value) + "`, expected u8");
  return std::unexpected("invalid type: " + describe(met) + ", expected u8");
}

Read<SqliteMigrationProgress> read_content(TextReader& reader, ProgressTag tag) {
  auto met = reader.read_scalar_or_peek();
  if (!met) return std::unexpected(met.error());
  auto value = content_for(tag, *met);
  if (!value) return std::unexpected(ReadError{std::move(value.error()), met->at});
  return *value;
}

enum class Member { Tag, Content, End };

// The next member that matters: the tag, the content or the end of the
// object. Members under other keys are read and dropped on the way.
Read<Member> next_relevant(TextReader& reader, bool& first) {
  std::string key;
  for (;;) {
    auto more = reader.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    first = false;
    if (!*more) return Member::End;
    if (key == "type") return Member::Tag;
    if (key == "value") return Member::Content;
    if (auto skipped = reader.read_value(); !skipped) return std::unexpected(skipped.error());
  }
}

// After tag and content: the rest of the object may hold neither again.
Read<SqliteMigrationProgress> finish_object(TextReader& reader, bool& first, SqliteMigrationProgress value) {
  auto member = next_relevant(reader, first);
  if (!member) return std::unexpected(member.error());
  if (*member == Member::Tag) return std::unexpected(reader.error_last("duplicate field `type`"));
  if (*member == Member::Content) return std::unexpected(reader.error_last("duplicate field `value`"));
  return value;
}

Read<SqliteMigrationProgress> read_progress_object(TextReader& reader) {
  bool first = true;
  auto member = next_relevant(reader, first);
  if (!member) return std::unexpected(member.error());
  switch (*member) {
    case Member::End: return std::unexpected(reader.error_last("missing field `type`"));
    case Member::Tag: {
      auto tag = read_tag(reader);
      if (!tag) return std::unexpected(tag.error());
      auto next = next_relevant(reader, first);
      if (!next) return std::unexpected(next.error());
      if (*next == Member::Tag) return std::unexpected(reader.error_last("duplicate field `type`"));
      if (*next == Member::End) {
        if (*tag == ProgressTag::Done) return SqliteMigrationProgress{SqliteMigrationProgress::Done{}};
        return std::unexpected(reader.error_last("missing field `value`"));
      }
      auto value = read_content(reader, *tag);
      if (!value) return value;
      return finish_object(reader, first, *value);
    }
    case Member::Content: {
      // The content comes before the tag: hold it, read in full, until the
      // tag says what it must be.
      auto held = reader.read_value();
      if (!held) return std::unexpected(held.error());
      auto next = next_relevant(reader, first);
      if (!next) return std::unexpected(next.error());
      if (*next == Member::Content) return std::unexpected(reader.error_last("duplicate field `value`"));
      if (*next == Member::End) return std::unexpected(reader.error_last("missing field `type`"));
      auto tag = read_tag(reader);
      if (!tag) return std::unexpected(tag.error());
      auto value = content_for(*tag, *held);
      if (!value) return std::unexpected(reader.error_last(std::move(value.error())));
      return finish_object(reader, first, *value);
    }
  }
  return std::unexpected(reader.error_last("missing field `type`"));
}

Read<SqliteMigrationProgress> read_progress_array(TextReader& reader) {
  auto more = reader.next_element(true);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(reader.error_last("invalid length 0, expected " + std::string(kExpectingProgress)));
  auto tag = read_tag(reader);
  if (!tag) return std::unexpected(tag.error());
  more = reader.next_element(false);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(reader.error_last("invalid length 1, expected " + std::string(kExpectingProgress)));
  auto value = read_content(reader, *tag);
  if (!value) return value;
  if (auto end = reader.end_array(); !end) return std::unexpected(end.error());
  return value;
}

Read<SqliteMigrationProgress> read_progress(TextReader& reader) {
  reader.skip_ws();
  const int c = reader.peek();
  if (c == '{' || c == '[') {
    if (auto opened = reader.open(static_cast<char>(c)); !opened) return std::unexpected(opened.error());
    auto value = c == '{' ? read_progress_object(reader) : read_progress_array(reader);
    reader.close();
    return value;
  }
  auto met = reader.read_scalar_or_peek();
  if (!met) return std::unexpected(met.error());
  return std::unexpected(
      ReadError{"invalid type: " + describe(*met) + ", expected " + std::string(kExpectingProgress), met->at});
}

}  // namespace

// --- Writers -------------------------------------------------------------------

std::string serialize_server_ready_data(const ServerReadyData& value) {
  std::string out = "{\"url\":";
  append_string(out, value.url);
  out += ",\"username\":";
  append_optional(out, value.username);
  out += ",\"password\":";
  append_optional(out, value.password);
  out += '}';
  return out;
}

std::string serialize_server_config(const ServerConfig& value) {
  std::string out = "{\"serverURL\":";
  append_string(out, value.server_url);
  out += ",\"username\":";
  append_string(out, value.username);
  out += ",\"password\":";
  append_string(out, value.password);
  out += ",\"platform\":";
  append_string(out, value.platform);
  out += '}';
  return out;
}

std::string serialize_init_step(std::uint8_t phase) {
  switch (phase) {
    case 0: return R"({"phase":"server_waiting"})";
    case 1: return R"({"phase":"sqlite_waiting"})";
    default: return R"({"phase":"done"})";
  }
}

std::string serialize_wsl_config(const WslConfig& value) {
  return value.enabled ? R"({"enabled":true})" : R"({"enabled":false})";
}

void serialize_token_fields(std::string& out, const std::vector<std::string>& fields) {
  out += '[';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, fields[i]);
  }
  out += ']';
}

std::string serialize_claude_import_result(const ClaudeImportResult& value) {
  std::string out = "{\"source\":";
  append_string(out, value.source);
  out += ",\"provider\":";
  append_string(out, value.provider);
  out += ",\"format\":";
  append_string(out, value.format);
  out += ",\"hasAccessToken\":";
  append_bool(out, value.has_access_token);
  out += ",\"hasRefreshToken\":";
  append_bool(out, value.has_refresh_token);
  out += ",\"expiresAt\":";
  append_optional(out, value.expires_at);
  out += ",\"account\":";
  append_optional(out, value.account);
  out += ",\"tokenFields\":";
  serialize_token_fields(out, value.token_fields);
  out += ",\"modifiedMs\":";
  append_optional(out, value.modified_ms);
  out += '}';
  return out;
}

void serialize_sqlite_migration_progress(std::string& out, const SqliteMigrationProgress& value) {
  if (const auto* progress = std::get_if<SqliteMigrationProgress::InProgress>(&value.state)) {
    out += R"({"type":"InProgress","value":)";
    out += std::to_string(progress->value);
    out += '}';
  } else {
    out += R"({"type":"Done"})";
  }
}

std::string serialize_sqlite_migration_progress(const SqliteMigrationProgress& value) {
  std::string out;
  serialize_sqlite_migration_progress(out, value);
  return out;
}

std::string serialize_linux_display_backend(std::optional<LinuxDisplayBackend> value) {
  if (!value) return "null";
  return *value == LinuxDisplayBackend::Wayland ? R"("wayland")" : R"("auto")";
}

// --- Value readers ---------------------------------------------------------------

std::expected<WslConfig, std::string> deserialize_wsl_config_value(const nlohmann::json& value) {
  const auto read_enabled = [](const nlohmann::json& v) -> std::expected<WslConfig, std::string> {
    if (!v.is_boolean()) return std::unexpected("invalid type: " + describe(v) + ", expected a boolean");
    return WslConfig{v.get<bool>()};
  };
  if (value.is_object()) {
    const auto it = value.find("enabled");
    if (it == value.end()) return std::unexpected("missing field `enabled`");
    return read_enabled(*it);
  }
  if (value.is_array()) {
    if (value.empty()) return std::unexpected("invalid length 0, expected struct WslConfig with 1 element");
    auto config = read_enabled(value.front());
    if (!config) return config;
    if (value.size() > 1)
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return config;
  }
  return std::unexpected("invalid type: " + describe(value) + ", expected struct WslConfig");
}

std::expected<WslPathMode, std::string> deserialize_wsl_path_mode_value(const nlohmann::json& value) {
  return read_unit_enum<WslPathMode>(value, {{{"windows", WslPathMode::Windows}, {"linux", WslPathMode::Linux}}});
}

std::expected<LinuxDisplayBackend, std::string> deserialize_linux_display_backend_value(const nlohmann::json& value) {
  return read_unit_enum<LinuxDisplayBackend>(
      value, {{{"wayland", LinuxDisplayBackend::Wayland}, {"auto", LinuxDisplayBackend::Auto}}});
}

// --- Payload readers ---------------------------------------------------------------

std::expected<SqliteMigrationProgress, std::string> parse_sqlite_migration_progress_payload(std::string_view text) {
  TextReader reader(text);
  auto value = read_progress(reader);
  if (!value) return std::unexpected(wire::with_position(text, value.error()));
  if (auto end = reader.end_of_text(); !end) return std::unexpected(wire::with_position(text, end.error()));
  return *value;
}

std::expected<LoadingWindowComplete, std::string> parse_loading_window_complete_payload(std::string_view text) {
  TextReader reader(text);
  auto met = reader.read_scalar_or_peek();
  if (!met) return std::unexpected(wire::with_position(text, met.error()));
  if (met->kind != Met::Kind::Null)
    return std::unexpected(wire::with_position(
        text, {"invalid type: " + describe(*met) + ", expected unit struct LoadingWindowComplete", met->at}));
  if (auto end = reader.end_of_text(); !end) return std::unexpected(wire::with_position(text, end.error()));
  return LoadingWindowComplete{};
}

}  // namespace qv::shell
