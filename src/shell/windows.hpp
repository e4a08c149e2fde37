#pragma once
// The main and loading windows, the web-view options they share, the script
// the main window injects into every page, the saving of the main window's
// state, and what a second start does.

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/channel.hpp"
#include "async/task.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"
#include "framework/window_builder.hpp"

namespace qv::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kLoadingWindowLabel = "loading";
inline constexpr std::string_view kMainWindowTitle = "Quorvel Go";

// The extra browser arguments both windows' web views are given.
inline constexpr std::string_view kBrowserArguments =
    "--proxy-bypass-list=<-loopback> --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// What the main window's state is saved with: size (1), position (2),
// maximised (4) and full screen (32).
inline constexpr unsigned kWindowStateFlags = 39;

// The updater is built into this shell, so pages always find it enabled.
inline constexpr bool kUpdaterEnabled = true;

// The initialization script of the main window: it creates
// window.__QUORVEL__ when missing and sets its three fields on every load.
std::string main_window_init_script(bool updater_enabled, bool wsl);

// The shell's setting "wslEnabled" as the main window's script reports it;
// false when the setting cannot be read.
bool read_wsl_enabled(const framework::AppHandle& app);

// Returns the main window, creating it on the first call; a later call only
// focuses and un-minimises the existing one. The error is the framework's.
std::expected<std::shared_ptr<framework::Window>, std::string> create_main_window(const framework::AppHandle& app);

// Creates the loading window: page "/loading", 640 x 480, centred, fixed size.
std::expected<std::shared_ptr<framework::Window>, std::string> create_loading_window(const framework::AppHandle& app);

// Gives `builder` the options both windows share: the browser arguments, the
// web view's data folder and no native decorations. Fails with "Failed to get
// config dir: " and the cause when the roaming folder cannot be determined.
std::expected<framework::WindowBuilder, std::string> apply_webview_options(framework::WindowBuilder builder,
                                                                           const framework::AppHandle& app);

// window_state_signal: a channel of capacity one whose messages carry no
// data. Copies of the sending end share it; the channel closes when the last
// copy is gone, and the receiver still gets a message that was waiting then.
using WindowStateSender = async::Sender<async::Unit>;
using WindowStateReceiver = async::Receiver<async::Unit>;

struct WindowStateChannel {
  WindowStateSender sender;
  WindowStateReceiver receiver;
};

WindowStateChannel window_state_signal();

// The main window's event handler: a resize or move asks for a save, unless
// one is already waiting; every other event is ignored. Never blocks.
void on_main_window_event(const WindowStateSender& sender, const framework::WindowEvent& event);

// Saves the main window's state 200 ms after each message of the signal, on
// the main thread; ends when the channel is closed and empty.
asio::awaitable<void> window_state_save_task(framework::AppHandle app, WindowStateReceiver receiver);

// Asks the window-state plugin to save the windows' state with
// kWindowStateFlags; the result is ignored. Main thread.
void save_main_window_state(const framework::AppHandle& app);

// A second start of the program: its deep links are announced and the main
// window, when there is one, is brought forward.
void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace qv::shell
