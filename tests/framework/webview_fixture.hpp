#pragma once
// The fixture of the framework's web-view tests: an application with a test
// plugin, an invoke handler of the test's commands and a page of its own
// origin, run with the event loop on the main thread and the test body on a
// worker.

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include "async/runtime.hpp"
#include "framework/app_core.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/asset_table.hpp"
#include "framework/window_builder.hpp"
#include "memory_assets.hpp"
#include "shell/app_context.hpp"
#include "support/mailbox.hpp"
#include "support/page_script.hpp"

namespace qv::framework {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self' "
    "ipc: http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* ws://localhost:*; img-src 'self' data: blob:; "
    "font-src 'self' data:";

// The test page reports every load through the bridge, with what the
// initialization script had set by the time the page's own script ran.
constexpr std::string_view kPageScript = R"(
window.__QUORVEL_INTERNALS__.invoke('page_loaded', {
  marker: window.__initMarker === undefined ? null : window.__initMarker,
  bridge: typeof window.__QUORVEL_BRIDGE__,
  plugin: window.__pluginScriptRan === true,
});
)";

constexpr std::string_view kInitScript = "window.__initMarker = 'set-by-init';";

using test::Mailbox;

class ScriptPlugin final : public Plugin {
 public:
  explicit ScriptPlugin(std::atomic<int>& created) : created_(created) {}
  std::string_view name() const override { return "probe"; }
  std::string init_script() const override { return "window.__pluginScriptRan = true;"; }
  void on_window_created(const AppHandle&, Window&) override { ++created_; }

 private:
  std::atomic<int>& created_;
};

using Command = std::function<void(const AppHandle&, Invocation&)>;

class WebViewTest : public ::testing::Test {
 protected:
  // Builds the application, runs `body` on a worker thread while the main
  // thread runs the event loop, and ends the loop when `body` returns.
  void run(const std::function<void(const AppHandle&)>& body, std::optional<Context> custom = std::nullopt) {
    Builder builder;
    builder.plugin(std::make_unique<ScriptPlugin>(windows_created_));
    builder.invoke_handler([this](const AppHandle& app, Invocation& call) {
      if (call.command == "page_loaded") {
        loads_.push({call.window_label, *call.payload.json()});
        call.responder->resolve_json("null");
        return true;
      }
      ++calls_seen_;
      auto it = commands_.find(call.command);
      if (it == commands_.end()) return false;
      it->second(app, call);
      return true;
    });
    Context context;
    context.product_name = "Quorvel Test";
    context.global_bridge = true;
    context.permissions = shell::compiled_permission_table();
    context.version = "1.2.3";
    context.identifier = "com.quorvel.test";
    context.csp = std::string(kPolicy);
    context.windows = configured_windows_;
    context.assets = std::make_shared<test::MemoryAssets>(std::map<std::string, std::string>{
        {"/index.html",
         "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/page.js\"></script></head>"
         "<body>test page</body></html>"},
        {"/page.js", std::string(kPageScript)},
    });
    auto app = builder.build(custom ? std::move(*custom) : std::move(context));
    ASSERT_TRUE(app) << app.error();
    const AppHandle handle = app->handle();
    std::thread worker([&] {
      body(handle);
      handle.exit(0);
    });
    app->run_return([this](const AppHandle&, RunEventKind kind) {
      if (kind == RunEventKind::Exit) exited_.push(true);
    });
    worker.join();
  }

  std::shared_ptr<Window> open_window(const AppHandle& app, const std::string& label = "main") {
    data_dir_ = std::filesystem::temp_directory_path() / ("qv-webview-test-" + std::to_string(::getpid()));
    auto window = WindowBuilder(app, label, "/")
                      .inner_size(640, 480)
                      .initialization_script(std::string(kInitScript))
                      .data_directory(data_dir_)
                      .build();
    EXPECT_TRUE(window) << (window ? "" : window.error());
    return window ? *window : nullptr;
  }

  // The next page load that a page reported.
  std::optional<nlohmann::json> next_load() {
    auto load = loads_.pop();
    if (!load) return std::nullopt;
    return load->second;
  }

  // Runs `body` as an async function in the window's page and returns its
  // result as JSON, or the error text.
  static std::expected<nlohmann::json, std::string> js(const AppHandle& app, const Window& window,
                                                       std::string body) {
    return test::run_page_script(app, window, std::move(body), kWait);
  }

  // Runs `condition` (a script expression) in the page until it is true;
  // between tries the page itself waits a little. False when it never is.
  static bool wait_until(const AppHandle& app, const Window& window, const std::string& condition) {
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto done = js(app, window, "try { if (" + condition +
                                      ") return true; } catch (e) {}\n"
                                      "await new Promise((r) => setTimeout(r, 20)); return false;");
      if (done && *done == true) return true;
    }
    return false;
  }

  void TearDown() override {
    std::error_code ignored;
    if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_, ignored);
  }

  std::map<std::string, Command> commands_;
  // The window list of the context that run() builds.
  std::vector<WindowConfig> configured_windows_;
  Mailbox<std::pair<std::string, nlohmann::json>> loads_;
  Mailbox<bool> exited_;
  std::atomic<int> windows_created_{0};
  std::atomic<int> calls_seen_{0};
  std::filesystem::path data_dir_;
};

}  // namespace
}  // namespace qv::framework
