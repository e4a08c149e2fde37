/*
 * Starts the application and connects its setup and exit hooks. entry_main first makes the changes
 * that affect the whole process; run then builds the application from make_builder's configuration
 * and a separately made context, and hands it the event callback. app_setup puts the log guard and
 * the typed events into managed state before it spawns the start-up task. handle_run_event stops
 * the server child on exit.
 */
#include "shell/lib/run.hpp"

#include "async/runtime.hpp"
#include "logging/log.hpp"
#include "framework/core/base_directories.hpp"
#include "platform/http_get.hpp"
#include "plugins/clipboard/clipboard.hpp"
#include "plugins/deep_link/deep_link.hpp"
#include "plugins/dialog/dialog.hpp"
#include "plugins/http/http.hpp"
#include "plugins/notification/notification.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/os_info/os_info.hpp"
#include "plugins/process/process.hpp"
#include "plugins/shell/shell.hpp"
#include "plugins/single_instance/single_instance.hpp"
#include "plugins/store/store.hpp"
#include "plugins/title_bar/title_bar.hpp"
#include "plugins/updater/updater.hpp"
#include "plugins/window_state/window_state.hpp"
#include "shell/app_context.hpp"
#include "shell/lib/commands.hpp"
#include "shell/lib/fatal.hpp"
#include "shell/lib/broken_pipe.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/no_proxy.hpp"
#include "shell/lib/startup.hpp"
#include "shell/log_targets.hpp"
#include "shell/logging.hpp"
#include "shell/types.hpp"
#include "shell/webview_touch_plugin.hpp"
#include "shell/windows.hpp"

namespace qv::shell {
namespace {

namespace ws = plugins::window_state;

framework::TypedEvents typed_events() {
  framework::TypedEvents events;
  events.event<LoadingWindowComplete>("loading-window-complete");
  events.event<SqliteMigrationProgress>("sqlite-migration-progress");
  return events;
}

}  // namespace

void entry_main() {
  let_broken_pipes_fail_writes();
  // Changing the environment while other threads read it is not safe on POSIX systems, so this
  // comes before any thread starts. Both spellings are set because programs differ in which one
  // they read; on Windows they name one variable, and the second call leaves its value unchanged.
  add_loopback_no_proxy("NO_PROXY");
  add_loopback_no_proxy("no_proxy");
  // Before the toolkit or any worker starts (see prepare_http_client).
  platform::prepare_http_client();
  run();
}

namespace {

// The log in the application's log folder; its writer's guard stays in the
// managed state for the life of the process.
void start_logging(const framework::AppHandle& app) {
  const auto log_dir = framework::resolve_base_directory("AppLog", app.context().identifier);
  if (!log_dir) die("failed to resolve app log dir");
  app.manage(std::make_shared<log::WriterGuard>(init_logging(*log_dir)));
}

}  // namespace

framework::Builder make_builder() {
  framework::Builder builder;
  // single_instance also receives start_logging, the same function that app_setup calls, so a
  // change to it reaches both.
  builder.plugin(plugins::single_instance::init(on_second_instance, start_logging))
      .plugin(plugins::deep_link::init())
      .plugin(plugins::os_info::init())
      .plugin(ws::init({.flags = ws::kSize | ws::kPosition | ws::kMaximized | ws::kFullscreen,
                        .denylist = {"loading"}}))
      .plugin(plugins::store::init())
      .plugin(plugins::dialog::init())
      .plugin(plugins::shell::init())
      .plugin(plugins::process::init())
      .plugin(plugins::opener::init({.open_links = true}))
      .plugin(plugins::clipboard::init())
      .plugin(plugins::http::init())
      .plugin(plugins::notification::init())
      .plugin(make_webview_touch_plugin())
      .plugin(plugins::title_bar::init())
      .invoke_handler(invoke_handler)
      .setup(app_setup)
      .plugin(plugins::updater::init());
  return builder;
}

void run() {
  framework::Builder builder = make_builder();
  // The asset record is captured here, on the calling thread; only app_context_entry runs inside
  // the callable.
  framework::Context context =
      build_on_context_thread([assets = framework::embedded_asset_record()] { return app_context_entry(assets); });
  auto app = builder.build(std::move(context));
  if (!app) die("error while building the application: " + app.error());
  app->run(handle_run_event);
}

std::expected<void, std::string> app_setup(const framework::AppHandle& app) {
  const framework::AppHandle startup_handle = app;
  start_logging(app);
  app.manage(std::make_shared<framework::TypedEvents>(typed_events()));
  // Spawned last, so that the task finds the log guard and the typed events already managed.
  async::spawn(startup_task(startup_handle));
  return {};
}

void handle_run_event(const framework::AppHandle& app, framework::RunEventKind event) {
  if (event != framework::RunEventKind::Exit) return;
  log::info(target::kLib, "Received Exit");
  // If a page has already invoked kill_sidecar, the handle is gone from the server state and this
  // call only logs.
  kill_sidecar(app);
}

}  // namespace qv::shell
