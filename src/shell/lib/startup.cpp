#include "shell/lib/startup.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "async/runtime.hpp"
#include "async/shared_future.hpp"
#include "async/task.hpp"
#include "async/watch.hpp"
#include "framework/window.hpp"
#include "logging/log.hpp"
#include "shell/cli/database_path.hpp"
#include "shell/cli/install_cli.hpp"
#include "shell/cli/launch.hpp"
#include "shell/cli/port.hpp"
#include "shell/cli/version_check.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/lib/startup_state.hpp"
#include "shell/log_targets.hpp"
#include "shell/server.hpp"
#include "shell/types.hpp"
#include "shell/windows.hpp"
#include "util/uuid.hpp"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;
using async::JoinHandle;
using async::Unit;
using framework::AppHandle;

constexpr std::string_view kHost = "127.0.0.1";
constexpr auto kHealthLimit = 30s;
constexpr auto kLoadingWindowDelay = 1s;

// Start-up ends here, alone: the process keeps running and any window already
// open stays usable.
void end_startup(std::string_view message) { log::error(target::kLib, message); }

// As above, for a failure with a cause of its own: the message stays as it
// is, the cause goes into the field `error`.
void end_startup(std::string_view message, const std::string& cause) {
  log::error(target::kLib, message, {{"error", cause}});
}

// The name under which a typed event travels, from the registry that the
// set-up hook mounted.
template <class Payload>
std::optional<std::string> event_name(const AppHandle& app) {
  const auto registry = app.try_state<framework::TypedEvents>();
  if (!registry) return std::nullopt;
  const std::string* name = registry->name_of<Payload>();
  return name ? std::optional<std::string>(*name) : std::nullopt;
}

// Ends the migration wait: fired by the first "done" of the migration, or by
// the server's end before it was ready, whichever comes first. Later firings
// do nothing.
using MigrationDone = std::shared_ptr<async::SharedPromise<Unit>>;

void on_sqlite_migration_progress(const std::string& payload, async::WatchSender<InitStep>& phase,
                                  const MigrationDone& migration_done) {
  const auto progress = parse_sqlite_migration_progress_payload(payload);
  if (!progress) {
    log::warn(target::kLib, "Ignoring a migration progress event that does not parse: " + progress.error());
    return;
  }
  (void)phase.send(InitStep::SqliteWaiting);
  if (std::holds_alternative<SqliteMigrationProgress::Done>(progress->state)) migration_done->set(Unit{});
}

asio::awaitable<void> cli_sync_task(AppHandle app) {
  const auto bundled = sidecar_cli_path(app);
  const auto synced = bundled ? cli::sync_installed_cli(*bundled, [&] { return install_cli(app); })
                              : std::expected<void, std::string>(std::unexpected(bundled.error()));
  if (!synced) log::error(target::kLib, "Failed to sync CLI: " + synced.error());
  co_return;
}

// Waits for the migration's end. A server that ends before it reported the
// end of its migration ends the wait too, so that start-up cannot hang on a
// migration that will never report its end.
asio::awaitable<void> migration_wait_task(async::SharedFuture<Unit> migration_done) {
  const auto fired = co_await migration_done.get();
  (void)fired;
}

asio::awaitable<void> end_migration_wait_on_server_exit(async::SharedFuture<ChildExit> ended, MigrationDone done) {
  const auto exit = co_await ended.get();
  (void)exit;
  done->set(Unit{});
}

asio::awaitable<void> sidecar_health_check_task(std::optional<JoinHandle<Unit>> migration_wait,
                                                JoinHandle<ReadyResult> ready) {
  if (migration_wait) {
    // Its outcome, a failure included, does not matter: only its end does.
    const auto ended = co_await migration_wait->join();
    (void)ended;
  }
  const auto outcome = co_await ready.join_for(kHealthLimit);
  if (!outcome) {
    log::error(target::kLib, "Sidecar health check timed out");
  } else if (!*outcome) {
    log::error(target::kLib, "Sidecar health check task failed: " + outcome->error());
  } else if (!**outcome) {
    log::error(target::kLib, "Sidecar health check failed: " + (*outcome)->error());
  } else {
    log::info(target::kLib, "Sidecar health check OK");
  }
}

// Registers the listener for "loading-window-complete" and returns the wait
// for its first valid event.
async::SharedFuture<Unit> listen_loading_complete(const AppHandle& app, const std::string& event) {
  auto complete = std::make_shared<async::SharedPromise<Unit>>();
  auto id = std::make_shared<std::atomic<framework::EventId>>(0);
  id->store(app.listen(event, [app, complete, id](const std::string& payload) {
    if (const auto parsed = parse_loading_window_complete_payload(payload); !parsed) {
      log::warn(target::kLib, "Ignoring a loading-window-complete event that does not parse: " + parsed.error());
      return;
    }
    complete->set(Unit{});
    app.unlisten(id->load());
  }));
  return complete->future();
}

}  // namespace

asio::awaitable<void> startup_task(AppHandle app) {
  log::info(target::kLib, "Initializing Quorvel Go");

  auto [phase, phase_receiver] = async::watch_channel(InitStep::ServerWaiting);
  app.manage(std::make_shared<InitState>(InitState{std::move(phase_receiver)}));

  async::spawn(cli_sync_task(app));

  const auto port = pick_server_port();
  if (!port) co_return end_startup(port.error());
  const std::string url = std::string("http://") + std::string(kHost) + ":" + std::to_string(*port);
  const std::string password = util::uuid_v4();

  log::info(target::kLib, "Spawning sidecar on " + url);
  auto started = start_server(app, std::string(kHost), *port, password);
  if (!started) co_return end_startup(started.error());

  {
    async::SharedPromise<ServerReadyData> connection;
    connection.set(ServerReadyData{url, "quorvel", password});
    app.manage(std::make_shared<SidecarDataState>(SidecarDataState{connection.future()}));
  }
  app.manage(std::make_shared<ServerState>(std::move(started->child)));

  const auto loading_event = event_name<LoadingWindowComplete>(app);
  const auto progress_event = event_name<SqliteMigrationProgress>(app);
  if (!loading_event || !progress_event) co_return end_startup("typed events are not mounted");
  const async::SharedFuture<Unit> loading_complete = listen_loading_complete(app, *loading_event);

  const auto executor = async::Runtime::global().executor();
  const bool database_present = sqlite_db_exists();
  std::optional<JoinHandle<Unit>> migration_wait;
  if (!database_present) {
    if (log::enabled(log::Level::Info, target::kLib)) {
      const auto path = sqlite_db_path();
      if (!path) co_return end_startup("failed to get db path");
      log::info(target::kLib, "Sqlite file not found, waiting for migration", {{"path", path->string()}});
    }
    auto migration_done = std::make_shared<async::SharedPromise<Unit>>();
    // The listener keeps its copy of the phase sender for the rest of the
    // process, so the phase channel stays open.
    auto listener_phase = std::make_shared<async::WatchSender<InitStep>>(phase);
    app.listen(*progress_event, [listener_phase, migration_done](const std::string& payload) {
      on_sqlite_migration_progress(payload, *listener_phase, migration_done);
    });
    async::spawn(end_migration_wait_on_server_exit(started->ended, migration_done));
    migration_wait = async::spawn_task(executor, migration_wait_task(migration_done->future()));
  }

  const auto health = async::spawn_task(executor, sidecar_health_check_task(migration_wait, started->ready));

  std::shared_ptr<framework::Window> loading_window;
  // GCC 12 mis-compiles co_await inside a condition; await into a variable.
  bool show_loading_window = false;
  if (!database_present) {
    const auto early = co_await health.join_for(kLoadingWindowDelay);
    show_loading_window = !early.has_value();
  }
  if (show_loading_window) {
    log::debug(target::kLib, "Showing loading window for SQLite migration");
    auto window = create_loading_window(app);
    if (!window) co_return end_startup("Failed to create loading window", window.error());
    loading_window = *window;
    const auto executor_here = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor_here, kLoadingWindowDelay);
    co_await pause.async_wait(asio::use_awaitable);
  }

  if (auto main_window = create_main_window(app); !main_window)
    co_return end_startup("Failed to create main window", main_window.error());

  const auto health_outcome = co_await health.join();
  (void)health_outcome;
  log::info(target::kLib, "Loading done");
  (void)phase.send(InitStep::Done);

  if (loading_window) {
    const auto completed = co_await loading_complete.get();
    (void)completed;
    (void)loading_window->close();
  }
}

}  // namespace qv::shell
