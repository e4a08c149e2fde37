#pragma once
// A running application for the window tests: the application's real
// context with a small test page in place of the web interface, the window
// plugins that the shell registers, and folders of its own (HOME and the XDG
// folders point into a fresh temporary folder). The test body runs on a
// worker thread, as the start-up task does, while the main thread runs the
// event loop.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <expected>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/app.hpp"
#include "framework/asset_table.hpp"
#include "shell/lib/commands.hpp"
#include "support/mailbox.hpp"
#include "support/main_thread.hpp"
#include "support/page_script.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/memory_assets.hpp"
#include "plugins/deep_link/deep_link.hpp"
#include "plugins/title_bar/title_bar.hpp"
#include "plugins/window_state/window_state.hpp"
#include "shell/app_context.hpp"
#include "support/test_process.hpp"

namespace qv::test {

using namespace std::chrono_literals;
inline constexpr auto kWait = 30s;


// Every page load reports what window.__QUORVEL__ held when the page's own
// script ran.
inline constexpr std::string_view kPageScript = R"(
window.__QUORVEL_INTERNALS__.invoke('page_loaded', {
  path: location.pathname,
  quorvel: window.__QUORVEL__ === undefined ? null : JSON.parse(JSON.stringify(window.__QUORVEL__)),
});
)";

struct PageLoad {
  std::string window;
  nlohmann::json report;
};

// Hears a window gain the input focus. Tests share one display and other
// tests' windows may take the focus at any time, so a test waits for the
// event of gaining it rather than for a lasting state.
class FocusWatch {
 public:
  explicit FocusWatch(framework::Window& window) {
    window.on_window_event([gained = gained_](const framework::WindowEvent& event) {
      if (event.kind == framework::WindowEventKind::Focused && event.focused) gained->push(true);
    });
  }
  // Forgets what was heard so far.
  void reset() {
    while (gained_->pop(std::chrono::milliseconds(0))) {
    }
  }
  bool gained() { return gained_->pop().has_value(); }

 private:
  std::shared_ptr<Mailbox<bool>> gained_ = std::make_shared<Mailbox<bool>>();
};

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test gets folders of its own: the state file, the web view's data
    // folder and the single-instance channel all hang on them.
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
  }

  std::filesystem::path config_home() const { return home_.path() / "config"; }
  std::filesystem::path data_home() const { return home_.path() / "data"; }
  std::filesystem::path state_file() const {
    return config_home() / "com.quorvel.go" / plugins::window_state::kStateFileName;
  }

  // The shell's window plugins, in the order the shell registers them; a
  // test may put others in front.
  virtual void add_plugins(framework::Builder& builder) {
    namespace ws = plugins::window_state;
    builder.plugin(plugins::deep_link::init())
        .plugin(ws::init({.flags = ws::kSize | ws::kPosition | ws::kMaximized | ws::kFullscreen,
                          .denylist = {"loading"}}))
        .plugin(plugins::title_bar::init());
  }

  // Builds the application, runs `body` on a worker thread while this thread
  // runs the event loop, and ends the loop when `body` returns. Returns the
  // loop's exit code.
  int run(const std::function<void(const framework::AppHandle&)>& body) {
    framework::Builder builder;
    add_plugins(builder);
    // Every command but the test page's own report goes to the shell's
    // dispatcher, as in the application.
    builder.invoke_handler([this](const framework::AppHandle& app, framework::Invocation& call) {
      if (call.command != "page_loaded") return shell::invoke_handler(app, call);
      loads_.push({call.window_label, *call.payload.json()});
      call.responder->resolve_json("null");
      return true;
    });
    framework::Context context = shell::build_app_context(framework::embedded_asset_record());
    context.assets = std::make_shared<MemoryAssets>(std::map<std::string, std::string>{
        {"/index.html",
         "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/page.js\"></script></head>"
         "<body>test page</body></html>"},
        {"/page.js", std::string(kPageScript)},
    });
    auto app = builder.build(std::move(context));
    EXPECT_TRUE(app) << app.error();
    if (!app) return -1;
    const framework::AppHandle handle = app->handle();
    std::thread worker([&] {
      body(handle);
      handle.exit(0);
    });
    const int code = app->run_return([this](const framework::AppHandle&, framework::RunEventKind kind) {
      if (kind == framework::RunEventKind::Exit) exits_.push(true);
    });
    worker.join();
    return code;
  }

  // The next page load reported by the window `label`; loads of other
  // windows that come first are kept for later.
  std::optional<nlohmann::json> next_load(const std::string& label) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->window == label) {
        auto report = it->report;
        pending_.erase(it);
        return report;
      }
    }
    for (;;) {
      auto load = loads_.pop();
      if (!load) return std::nullopt;
      if (load->window == label) return load->report;
      pending_.push_back(std::move(*load));
    }
  }

  // Runs `body` as an async function in the window's page; its result as
  // JSON, or the error text.
  static std::expected<nlohmann::json, std::string> js(const framework::AppHandle& app,
                                                       const framework::Window& window, std::string body) {
    return test::run_page_script(app, window, std::move(body), kWait);
  }

  // Runs `fn` on the main thread and waits for it; also a way to let every
  // task queued to the main thread before it run first.
  template <class Fn>
  static auto on_main(const framework::AppHandle& app, Fn fn) {
    return test::on_main(app, std::move(fn));
  }

  Mailbox<bool> exits_;

 private:
  TempDir home_;
  Mailbox<PageLoad> loads_;
  std::vector<PageLoad> pending_;
};

}  // namespace qv::test
