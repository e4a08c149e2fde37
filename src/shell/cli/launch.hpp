#pragma once
// Starting the server child: natively from `quorvel-cli` beside the running
// executable, or inside WSL through a bash script when the "wslEnabled"
// setting is true. The child is wired to its reader, exit-watcher and
// output-monitor tasks here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/oneshot.hpp"
#include "framework/app.hpp"
#include "shell/cli/cli_event.hpp"
#include "shell/cli/event_stream.hpp"
#include "shell/cli/server_user.hpp"
#include "shell/cli/wsl_script.hpp"

namespace qv::shell {

// "quorvel-cli" in the folder of the running executable (no extension).
// Errors: "Failed to get current binary", "Failed to get parent dir".
std::expected<std::filesystem::path, std::string> sidecar_cli_path(const framework::AppHandle& app);

// The program a native launch of `program` starts: the path with ".exe"
// appended when such a file exists, else the path as given.
std::filesystem::path native_program(const std::filesystem::path& program);

// The server's eight arguments.
std::vector<std::string> server_args(std::string_view host, std::uint32_t port);

// The four pairs every child of spawn_cli_process gets first, followed by
// `envs`. `state_dir` is the application's local data folder.
EnvPairs cli_environment(const std::string& state_dir, const EnvPairs& envs);

// A started child: its event stream, its kill handle, and the process unit it
// runs in (ChildProcess::unit_pid), whose listeners are the child's own. A
// child started inside WSL has none: its sockets are held outside this
// system.
struct SpawnedCli {
  CliEventStream events;
  CliChildHandle child;
  std::optional<int> unit_pid;
};

// Starts the child with `args` and `envs` (natively or in WSL) and its three
// serving tasks. The error is the message that ends start-up.
std::expected<SpawnedCli, std::string> spawn_cli_process(const framework::AppHandle& app,
                                                         const std::vector<std::string>& args, const EnvPairs& envs);

struct SpawnedSidecar {
  CliChildHandle child;
  async::OneShotReceiver<ChildExit> child_exit;
  std::optional<int> unit_pid;
};

// Logs "Spawning sidecar", starts the server with its arguments and
// credentials, and starts the output monitor in the span "sidecar". Returns
// the kill handle, the receiving end of `child_exit` and the server's unit.
std::expected<SpawnedSidecar, std::string> spawn_sidecar(const framework::AppHandle& app, const std::string& host,
                                                         std::uint32_t port, const std::string& password);

}  // namespace qv::shell
