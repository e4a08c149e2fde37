/*
 * Builds the server's command line and environment, starts the child and connects it to the tasks
 * that serve it. spawn_sidecar adds the credentials and calls spawn_cli_process, which picks a WSL
 * or a native launch from the settings, spawns the process and hands it to supervise_child. The
 * resulting event stream goes to the output monitor, while the kill handle, the exit receiver and
 * the unit go back to the caller. A failure before the spawn succeeds returns an error text and
 * starts no task.
 */
#include "shell/cli/launch.hpp"

#include "async/runtime.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "platform/process_arguments.hpp"
#include "platform/wsl.hpp"
#include "plugins/store/store.hpp"
#include "shell/cli/install_source.hpp"
#include "shell/cli/output_monitor.hpp"
#include "shell/cli/supervision.hpp"
#include "shell/log_targets.hpp"
#include "shell/server.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

// WSLENV lists the variables that cross from Windows into WSL; the server's
// credentials travel that way so that they never stand in a command line.
// An existing value is kept and the names are appended.
std::string wslenv_with(const EnvPairs& envs) {
  std::string value;
  if (auto existing = platform::env_var("WSLENV")) value = std::move(*existing);
  for (const auto& [name, ignored] : envs) {
    (void)ignored;
    // Names are separated by colons, and one already at the end is not doubled: "FOO" and "FOO:"
    // both become "FOO:QUORVEL_SERVER_USERNAME" after the first name.
    if (!value.empty() && value.back() != ':') value += ':';
    value += name;
  }
  return value;
}


platform::ChildSpawnOptions wsl_launch(const framework::AppHandle& app, const std::vector<std::string>& args,
                                       const EnvPairs& caller_envs) {
  log::info(target::kCli, "WSL is enabled, spawning CLI server in WSL");
  // Only the names go into the script; the values stay in the environment, because the script's
  // text becomes part of the command line.
  std::vector<std::string> passed;
  for (const auto& [name, ignored] : caller_envs) {
    (void)ignored;
    passed.push_back(name);
  }
  const std::string script = wsl_launch_script(args, {}, passed, app.context().version, default_install_source());
  const auto line = platform::wsl_command_line({"-e", "bash", "-lc", script});
  EnvPairs env = caller_envs;
  // Built from the caller's pairs alone, so WSLENV gains exactly those names and does not list
  // itself.
  env.emplace_back("WSLENV", wslenv_with(caller_envs));
  return {line.front(), {line.begin() + 1, line.end()}, env};
}

}  // namespace

std::filesystem::path native_program(const std::filesystem::path& program) {
  std::error_code ec;
  auto exe = program;
  // Appends to the whole name instead of replacing an extension: "quorvel-cli" becomes
  // "quorvel-cli.exe". A failed existence check counts as no such file, so the path is then
  // returned unchanged.
  exe += ".exe";
  if (std::filesystem::exists(exe, ec)) return exe;
  return program;
}

std::expected<std::filesystem::path, std::string> sidecar_cli_path(const framework::AppHandle& /*app*/) {
  const auto exe = platform::current_executable();
  if (!exe) return std::unexpected("Failed to get current binary");
  if (!exe->has_parent_path()) return std::unexpected("Failed to get parent dir");
  return exe->parent_path() / "quorvel-cli";
}

std::vector<std::string> server_args(std::string_view host, std::uint32_t port) {
  return {"--print-logs", "--log-level", "WARN", "serve", "--hostname", std::string(host), "--port",
          std::to_string(port)};
}

EnvPairs cli_environment(const std::string& state_dir, const EnvPairs& envs) {
  EnvPairs out = {{"QUORVEL_EXPERIMENTAL_ICON_DISCOVERY", "true"},
                  {"QUORVEL_EXPERIMENTAL_FILEWATCHER", "true"},
                  {"QUORVEL_CLIENT", "desktop"},
                  {"XDG_STATE_HOME", state_dir}};
  // The caller's pairs come last and are not merged, so a name given twice stays in the list
  // twice.
  out.insert(out.end(), envs.begin(), envs.end());
  return out;
}

std::expected<SpawnedCli, std::string> spawn_cli_process(const framework::AppHandle& app,
                                                         const std::vector<std::string>& args, const EnvPairs& envs) {
  auto data_dir = plugins::store::app_data_dir(app);
  if (!data_dir) return std::unexpected("Failed to resolve app local data dir");
  const EnvPairs env = cli_environment(platform::path_to_utf8(*data_dir), envs);

  // An unreadable setting counts as "not enabled".
  const auto wsl = get_wsl_config(app);
  platform::ChildSpawnOptions launch;
  if (wsl && wsl->enabled) {
    // Takes the caller's envs rather than env, so the four pairs of cli_environment are not set on
    // this launch; they serve the native branch only.
    launch = wsl_launch(app, args, envs);
  } else {
    auto program = sidecar_cli_path(app);
    if (!program) return std::unexpected(program.error());
    launch = {platform::path_to_utf8(native_program(*program)), args, env};
  }

  auto child = platform::ChildProcess::spawn(launch);
  if (!child) return std::unexpected("Failed to spawn quorvel: " + child.error());

  const bool in_wsl = wsl && wsl->enabled;
  // The unit must be read before the next statement moves the child into supervise_child;
  // afterwards *child no longer owns the process object.
  const std::optional<int> unit_pid = in_wsl ? std::nullopt : std::optional((*child)->unit_pid());
  auto supervised = supervise_child(async::Runtime::global().executor(), std::move(*child));
  // The stream starts with migration_done false, so migration lines are filtered from the first
  // event on.
  return SpawnedCli{CliEventStream{app, false, std::move(supervised.events)},
                    CliChildHandle{std::move(supervised.kill_requests)}, unit_pid};
}

std::expected<SpawnedSidecar, std::string> spawn_sidecar(const framework::AppHandle& app, const std::string& host,
                                                         std::uint32_t port, const std::string& password) {
  // The sender goes to the output monitor and the receiver to the caller. If the spawn fails, both
  // ends are dropped with this function.
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(async::Runtime::global().executor());
  log::info(target::kCli, "Spawning sidecar", {{"port", std::to_string(port)}});
  const EnvPairs envs = {{"QUORVEL_SERVER_USERNAME", std::string(kServerUsername)},
                         {"QUORVEL_SERVER_PASSWORD", password}};
  auto spawned = spawn_cli_process(app, server_args(host, port), envs);
  if (!spawned) return std::unexpected(spawned.error());
  // The monitor takes over both the event stream and the exit sender, so the caller learns of the
  // child's end only through exit_rx.
  async::spawn_task(async::Runtime::global().executor(),
                    sidecar_output_monitor(std::move(spawned->events), std::move(exit_tx)));
  return SpawnedSidecar{std::move(spawned->child), std::move(exit_rx), spawned->unit_pid};
}

}  // namespace qv::shell
