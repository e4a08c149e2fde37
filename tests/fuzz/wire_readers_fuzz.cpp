// Fuzzes the readers of the shared wire types. Beyond "no crash and no
// sanitizer report", every refusal must be an error text (with its position
// for the payload readers), every acceptance must be valid JSON to an
// independent parser, and an accepted progress must survive a round trip
// through the writer.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool ends_with_position(const std::string& text) {
  const std::size_t line = text.rfind(" at line ");
  if (line == std::string::npos || line == 0) return false;
  const std::size_t column = text.find(" column ", line + 9);
  if (column == std::string::npos || column == line + 9) return false;
  for (std::size_t i = line + 9; i < column; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  if (column + 8 >= text.size()) return false;
  for (std::size_t i = column + 8; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

bool same(const qv::shell::SqliteMigrationProgress& a, const qv::shell::SqliteMigrationProgress& b) {
  using P = qv::shell::SqliteMigrationProgress;
  if (a.state.index() != b.state.index()) return false;
  if (const auto* x = std::get_if<P::InProgress>(&a.state)) return x->value == std::get<P::InProgress>(b.state).value;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  // The independent parser stops at a NUL byte as if the text ended there;
  // no JSON text can hold one, so such a text is never valid.
  const bool valid_json = !parsed.is_discarded() && text.find('\0') == std::string_view::npos;

  auto progress = qv::shell::parse_sqlite_migration_progress_payload(text);
  if (progress) {
    require(valid_json);
    require(parsed.is_object() || parsed.is_array());
    const std::string written = qv::shell::serialize_sqlite_migration_progress(*progress);
    auto again = qv::shell::parse_sqlite_migration_progress_payload(written);
    require(again.has_value() && same(*again, *progress));
  } else {
    require(ends_with_position(progress.error()));
  }

  auto loading = qv::shell::parse_loading_window_complete_payload(text);
  if (loading) {
    require(valid_json && parsed.is_null());
  } else {
    require(ends_with_position(loading.error()));
    require(!(valid_json && parsed.is_null()));
  }

  if (valid_json) {
    auto config = qv::shell::deserialize_wsl_config_value(parsed);
    if (config) {
      const std::string written = qv::shell::serialize_wsl_config(*config);
      auto again = qv::shell::deserialize_wsl_config_value(nlohmann::json::parse(written));
      require(again.has_value() && again->enabled == config->enabled);
    } else {
      require(!config.error().empty());
    }
    auto mode = qv::shell::deserialize_wsl_path_mode_value(parsed);
    require(mode.has_value() || !mode.error().empty());
    auto backend = qv::shell::deserialize_linux_display_backend_value(parsed);
    if (backend) {
      const std::string written = qv::shell::serialize_linux_display_backend(*backend);
      require(qv::shell::deserialize_linux_display_backend_value(nlohmann::json::parse(written)) == *backend);
    } else {
      require(!backend.error().empty());
    }
    // The writers keep any text valid JSON, whatever bytes it holds.
    if (parsed.is_string()) {
      const std::string& s = parsed.get_ref<const std::string&>();
      require(nlohmann::json::accept(qv::shell::serialize_server_config({s, s, s, s})));
    }
  }
  // Raw bytes, valid UTF-8 or not, written as text stay valid JSON.
  require(nlohmann::json::accept(qv::shell::serialize_server_ready_data({std::string(text), std::nullopt, ""})));
  return 0;
}
