#pragma once
// The shell's own settings in the store "quorvel-command.settings.dat" (the
// WSL switch and a default server URL), and the start of the server with its
// readiness wait.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "async/shared_future.hpp"
#include "async/task.hpp"
#include "framework/app.hpp"
#include "shell/cli/cli_event.hpp"
#include "shell/cli/readiness.hpp"
#include "shell/types.hpp"

namespace qv::shell {

inline constexpr std::string_view kSettingsStore = "quorvel-command.settings.dat";
inline constexpr std::string_view kWslEnabledKey = "wslEnabled";
inline constexpr std::string_view kDefaultServerUrlKey = "defaultServerUrl";

// "wslEnabled" when it is a JSON boolean, false otherwise.
std::expected<WslConfig, std::string> get_wsl_config(const framework::AppHandle& app);
// Sets "wslEnabled" and saves the store.
std::expected<void, std::string> set_wsl_config(const framework::AppHandle& app, bool enabled);
// "defaultServerUrl" when it is a JSON string (also empty), nothing otherwise.
std::expected<std::optional<std::string>, std::string> get_default_server_url(const framework::AppHandle& app);
// Sets the key to `url` as given, or removes it for nothing; saves the store.
std::expected<void, std::string> set_default_server_url(const framework::AppHandle& app,
                                                        std::optional<std::string> url);

// What start_server hands back: the server child's kill handle and the
// readiness task, whose outcome the start-up task's health check awaits.
struct StartedServer {
  CliChildHandle child;
  async::JoinHandle<ReadyResult> ready;
  // Fulfilled with the server's exit when it ends (or with nothing when its
  // monitor ends without seeing the exit), for anyone else who must know.
  async::SharedFuture<ChildExit> ended;
};

// Spawns the server and then its readiness task. The error is the message
// that ends start-up.
std::expected<StartedServer, std::string> start_server(const framework::AppHandle& app, std::string host,
                                                       std::uint32_t port, std::string password);

}  // namespace qv::shell
