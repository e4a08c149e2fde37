/*
 * Binds command names to C++ bodies and sends incoming invocations to them. The table is built at
 * compile time: each body's type yields its parameter list, and the argument kinds beside it must
 * match that list in number and order. invoke_handler looks up the name and calls the matched
 * entry's dispatch, which takes the arguments, runs the body and answers the page. command_names
 * and runs_as_task read the same table, so they cannot drift from what is dispatched.
 */
#include "shell/lib/commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/credentials.hpp"
#include "shell/cli/install_cli.hpp"
#include "shell/display_backend.hpp"
#include "shell/init.hpp"
#include "shell/lib/command_args.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/startup_state.hpp"
#include "shell/markdown.hpp"
#include "shell/open_path.hpp"
#include "shell/os/windows.hpp"
#include "shell/screen.hpp"
#include "shell/server.hpp"
#include "shell/token_import.hpp"
#include "shell/types.hpp"
#include "shell/wsl_path.hpp"

namespace qv::shell {
namespace {

using framework::AppHandle;


// Adapters where a body's own signature differs from its command's: default
// arguments, overloads, or an argument that the body takes in another form.
std::expected<void, std::string> import_token() { return import_anthropic_long_lived_token(); }

std::expected<std::string, std::string> convert_wsl_path(const std::string& path, std::optional<WslPathMode> mode) {
  // A missing or null mode arrives as an empty optional, which compares unequal to Windows, so the
  // conversion then goes to Linux.
  return wsl_path(path, mode == WslPathMode::Windows ? WslConversion::ToWindows : WslConversion::ToLinux);
}

// The page sends a whole config object, which must decode as a WslConfig, but only its enabled
// flag is passed on.
std::expected<void, std::string> set_wsl_config_command(const AppHandle& app, WslConfig config) {
  return set_wsl_config(app, config.enabled);
}

// A missing or null appName arrives here as an empty optional; a missing path is refused before
// this body runs.
std::expected<void, std::string> open_path_command(const AppHandle& app, const std::string& path,
                                                   const std::optional<std::string>& app_name) {
  return open_path(app, path, app_name);
}

using commands::App;
using commands::Chan;
using commands::Command;
using commands::Json;
using commands::Registry;
using commands::Runs;
using commands::State;

// The command table, in registration order. Each line: the name as pages
// invoke it, where it runs, its body, and for each of the body's parameters
// in order the argument kind and key.
using Table = Registry<
    Command<"kill_sidecar", Runs::Inline, &kill_sidecar, App>,
    Command<"install_cli", Runs::Inline, &install_cli, App>,
    Command<"import_claude_credentials", Runs::Task, &import_claude_credentials>,
    Command<"import_anthropic_long_lived_token", Runs::Task, &import_token>,
    Command<"await_initialization", Runs::Task, &await_initialization, State<"state">, State<"initState">,
            Chan<"events">>,
    Command<"get_default_server_url", Runs::Inline, &get_default_server_url, App>,
    Command<"set_default_server_url", Runs::Task, &set_default_server_url, App, Json<"url">>,
    Command<"get_wsl_config", Runs::Inline, &get_wsl_config, App>,
    Command<"set_wsl_config", Runs::Inline, &set_wsl_config_command, App, Json<"config">>,
    Command<"get_display_backend", Runs::Inline, &get_display_backend>,
    Command<"set_display_backend", Runs::Inline, &set_display_backend, App, Json<"backend">>,
    Command<"parse_markdown_command", Runs::Task, &parse_markdown_command, Json<"markdown">>,
    Command<"check_app_exists", Runs::Inline, &os::check_app_exists, Json<"appName">>,
    Command<"wsl_path", Runs::Inline, &convert_wsl_path, Json<"path">, Json<"mode">>,
    Command<"resolve_app_path", Runs::Inline, &os::resolve_app_path, Json<"appName">>,
    Command<"open_path", Runs::Inline, &open_path_command, App, Json<"path">, Json<"appName">>,
    Command<"capture_screen", Runs::Task, &capture_screen, Json<"mode">>,
    Command<"set_dock_icon", Runs::Task, &set_dock_icon, App, Json<"icon">>,
    Command<"get_dock_icon", Runs::Task, &get_dock_icon, App>,
    Command<"get_server_config", Runs::Task, &get_server_config, State<"state">>>;

// The count is repeated in the return type of command_names, here and in the header. With fewer
// entries its loop would read past the table; with more it would drop names.
static_assert(Table::entries.size() == 20);

}  // namespace

// True means that the command was found, not that it succeeded: a bad argument or a body's error
// also goes to the responder. A task command moves the invocation out, so the caller must not rely
// on its contents afterwards.
bool invoke_handler(const framework::AppHandle& app, framework::Invocation& invocation) {
  const commands::Entry* entry = Table::find(invocation.command);
  return entry != nullptr && entry->dispatch(app, invocation);
}

// The views point into static storage, so they stay valid for the whole run.
std::array<std::string_view, 20> command_names() {
  std::array<std::string_view, 20> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = Table::entries[i].name;
  return names;
}

bool runs_as_task(std::string_view name) {
  const commands::Entry* entry = Table::find(name);
  return entry != nullptr && entry->runs == Runs::Task;
}

}  // namespace qv::shell
