#include "shell/windows.hpp"

#include <chrono>
#include <mutex>

#include "async/runtime.hpp"
#include "platform/known_folders.hpp"
#include "shell/server.hpp"
#include "plugins/deep_link/deep_link.hpp"
#include "plugins/title_bar/title_bar.hpp"
#include "plugins/window_state/window_state.hpp"

namespace qv::shell {

namespace {

// Between a change of the main window and its save: a drag reports many
// changes, and one save every this often is plenty.
constexpr std::chrono::milliseconds kSaveDelay{200};

}  // namespace

WindowStateChannel window_state_signal() {
  auto [sender, receiver] = async::make_channel<async::Unit>(async::Runtime::global().executor(), 1);
  return {std::move(sender), std::move(receiver)};
}

std::string main_window_init_script(bool updater_enabled, bool wsl) {
  const auto flag = [](bool v) { return v ? "true" : "false"; };
  std::string script = "\n";
  const auto line = [&](std::string_view statement) {
    script.append(12, ' ');
    script += statement;
    script += '\n';
  };
  // "?" "?=" is split so that the compiler does not read a trigraph.
  line("window.__QUORVEL__ ?" "?= {};");
  line(std::string("window.__QUORVEL__.updaterEnabled = ") + flag(updater_enabled) + ";");
  line(std::string("window.__QUORVEL__.wsl = ") + flag(wsl) + ";");
  line("window.__QUORVEL__.platform = \"desktop-command\";");
  script.append(10, ' ');
  return script;
}

bool read_wsl_enabled(const framework::AppHandle& app) {
  // An unreadable settings store counts as WSL mode off.
  const auto config = get_wsl_config(app);
  return config && config->enabled;
}

std::expected<framework::WindowBuilder, std::string> apply_webview_options(framework::WindowBuilder builder,
                                                                           const framework::AppHandle& app) {
  builder.additional_browser_args(std::string(kBrowserArguments));
  auto roaming = platform::roaming_config_dir();
  if (!roaming) return std::unexpected("Failed to get config dir: " + roaming.error());
  // Both windows share one data folder, so the page's local storage is the
  // same in each.
  builder.data_directory(*roaming / app.context().product_name);
  builder.decorations(false);
  return builder;
}

std::expected<std::shared_ptr<framework::Window>, std::string> create_main_window(const framework::AppHandle& app) {
  if (auto existing = app.get_window(kMainWindowLabel)) {
    (void)existing->set_focus();
    (void)existing->unminimize();
    return existing;
  }
  const bool wsl = read_wsl_enabled(app);
  auto builder = apply_webview_options(framework::WindowBuilder(app, std::string(kMainWindowLabel), "/"), app);
  if (!builder) return std::unexpected(builder.error());
  builder->title(std::string(kMainWindowTitle))
      .maximized(true)
      .visible(true)
      .drag_drop_handler(false)
      .zoom_hotkeys(false)
      .initialization_script(main_window_init_script(kUpdaterEnabled, wsl));
  auto window = builder->build();
  if (!window) return std::unexpected(window.error());
  (void)(*window)->set_focus();

  auto [sender, receiver] = window_state_signal();
  // The handler holds the only sending end: when the window goes and the
  // framework drops its handlers, the channel closes and the task ends.
  (*window)->on_window_event(
      [sender = std::move(sender)](const framework::WindowEvent& event) { on_main_window_event(sender, event); });
  async::spawn(window_state_save_task(app, std::move(receiver)));

  (void)plugins::title_bar::add_overlay_title_bar(app, **window);
  return *window;
}

std::expected<std::shared_ptr<framework::Window>, std::string> create_loading_window(const framework::AppHandle& app) {
  auto builder = apply_webview_options(framework::WindowBuilder(app, std::string(kLoadingWindowLabel), "/loading"), app);
  if (!builder) return std::unexpected(builder.error());
  builder->center().resizable(false).inner_size(640, 480).visible(true);
  return builder->build();
}

void on_main_window_event(const WindowStateSender& sender, const framework::WindowEvent& event) {
  using Kind = framework::WindowEventKind;
  if (event.kind != Kind::Resized && event.kind != Kind::Moved) return;
  // A message already waiting will save the newer state too.
  (void)sender.try_send(async::Unit{});
}

asio::awaitable<void> window_state_save_task(framework::AppHandle app, WindowStateReceiver receiver) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Awaited into a variable: GCC 12 mis-compiles co_await in a condition.
    const auto message = co_await receiver.recv();
    if (!message) break;
    asio::steady_timer timer(executor, kSaveDelay);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    (void)app.run_on_main_thread([app] { save_main_window_state(app); });
  }
}

void save_main_window_state(const framework::AppHandle& app) {
  (void)plugins::window_state::save_window_state(app, kWindowStateFlags);
}

void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args, std::string /*cwd*/) {
  if (auto deep_link = app.try_state<plugins::deep_link::DeepLink>()) deep_link->handle_cli_arguments(app, args);
  if (auto main = app.get_window(kMainWindowLabel)) {
    (void)main->set_focus();
    (void)main->unminimize();
  }
}

}  // namespace qv::shell
