#pragma once
// The nine shared types that cross between the shell and the web interface,
// with their JSON forms in both directions. The writers produce compact text
// with every key every time, in a fixed order; the readers accept exactly the
// documented forms and answer every refusal with an error text.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::shell {

// The server's connection data as soon as the server has been started.
struct ServerReadyData {
  std::string url;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// The answer of get_server_config; `server_url` travels as "serverURL".
struct ServerConfig {
  std::string server_url;
  std::string username;
  std::string password;
  std::string platform;
};

// The start-up phase. Inside the shell it is one byte; the writer takes the
// byte, and every byte above SqliteWaiting reads as done.
enum class InitStep : std::uint8_t { ServerWaiting = 0, SqliteWaiting = 1, Done = 2 };

// Payload of "sqlite-migration-progress".
struct SqliteMigrationProgress {
  struct InProgress {
    std::uint8_t value;
  };
  struct Done {};
  std::variant<InProgress, Done> state;
};

// The empty payload of "loading-window-complete".
struct LoadingWindowComplete {};

// The WSL mode switch of the settings store.
struct WslConfig {
  bool enabled = false;
};

// Direction of a path conversion with WSL.
enum class WslPathMode { Windows, Linux };

// The Linux display backend; never set on this platform.
enum class LinuxDisplayBackend { Wayland, Auto };

// What the check of the user's Claude credential files found.
struct ClaudeImportResult {
  std::string source;
  std::string provider;
  std::string format;
  bool has_access_token = false;
  bool has_refresh_token = false;
  std::optional<std::string> expires_at;
  std::optional<std::string> account;
  std::vector<std::string> token_fields;
  std::optional<std::string> modified_ms;
};

// Writers. They cannot fail on these types.
std::string serialize_server_ready_data(const ServerReadyData& value);
std::string serialize_server_config(const ServerConfig& value);
std::string serialize_init_step(std::uint8_t phase);
inline std::string serialize_init_step(InitStep step) { return serialize_init_step(static_cast<std::uint8_t>(step)); }
std::string serialize_wsl_config(const WslConfig& value);
std::string serialize_claude_import_result(const ClaudeImportResult& value);
void serialize_token_fields(std::string& out, const std::vector<std::string>& fields);
// Appends to the writer that the event emitter hands over.
void serialize_sqlite_migration_progress(std::string& out, const SqliteMigrationProgress& value);
std::string serialize_sqlite_migration_progress(const SqliteMigrationProgress& value);
// "wayland", "auto", or null for an absent backend.
std::string serialize_linux_display_backend(std::optional<LinuxDisplayBackend> value);

// Readers of an already parsed argument value.
std::expected<WslConfig, std::string> deserialize_wsl_config_value(const nlohmann::json& value);
std::expected<WslPathMode, std::string> deserialize_wsl_path_mode_value(const nlohmann::json& value);
std::expected<LinuxDisplayBackend, std::string> deserialize_linux_display_backend_value(const nlohmann::json& value);

// Readers of an event's payload text. Errors end with " at line L column C".
std::expected<SqliteMigrationProgress, std::string> parse_sqlite_migration_progress_payload(std::string_view text);
std::expected<LoadingWindowComplete, std::string> parse_loading_window_complete_payload(std::string_view text);

}  // namespace qv::shell
