#pragma once
// The window tests' running application with the plugins that give pages
// their interfaces, registered in the shell's order, and helpers for calls
// that stay open while the test acts (a dialog waiting for its answer).

#include "plugins/clipboard/clipboard.hpp"
#include "plugins/dialog/dialog.hpp"
#include "plugins/http/http.hpp"
#include "plugins/notification/notification.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/os_info/os_info.hpp"
#include "plugins/process/process.hpp"
#include "plugins/shell/shell.hpp"
#include "plugins/store/store.hpp"
#include "plugins/updater/updater.hpp"
#include "shell/windows.hpp"
#include "windows/windows_fixture.hpp"

namespace qv::test {

// The interfaces that the plugins registered here attach to the bridge.
inline const std::vector<std::string> kInterfaces = {
    "clipboard", "deepLink", "dialog", "http",  "notification", "opener",
    "os",        "process",  "shell",  "store", "updater",      "windowState"};

class PluginsTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // The file chooser keeps its settings in memory instead of asking a
    // settings service that the test's private buses do not have.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // Where it records recently used files.
    std::filesystem::create_directories(data_home());
  }

  void add_plugins(framework::Builder& builder) override {
    namespace ws = plugins::window_state;
    builder.plugin(plugins::deep_link::init())
        .plugin(plugins::os_info::init())
        .plugin(ws::init({.flags = ws::kSize | ws::kPosition | ws::kMaximized | ws::kFullscreen,
                          .denylist = {"loading"}}))
        .plugin(plugins::dialog::init())
        .plugin(plugins::shell::init())
        .plugin(plugins::process::init())
        .plugin(plugins::opener::init({.open_links = true}))
        .plugin(plugins::clipboard::init())
        .plugin(plugins::http::init())
        .plugin(plugins::notification::init())
        .plugin(plugins::title_bar::init())
        .plugin(plugins::store::init())
        .plugin(plugins::updater::init());
  }

  // Starts `expression` (a promise) in the page without waiting for it;
  // settle() then waits for its outcome: {ok: value} or {err: text}.
  static void start(const framework::AppHandle& app, const framework::Window& window, const std::string& expression) {
    auto started = js(app, window,
                      "window.__pending = Promise.resolve().then(() => " + expression +
                          ").then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: String(e) }));"
                          "return null;");
    ASSERT_TRUE(started) << started.error();
  }
  static nlohmann::json settle(const framework::AppHandle& app, const framework::Window& window) {
    auto outcome = js(app, window, "return await window.__pending;");
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : nlohmann::json();
  }
  // Runs `expression` in the page and waits for its outcome.
  static nlohmann::json call(const framework::AppHandle& app, const framework::Window& window,
                             const std::string& expression) {
    start(app, window, expression);
    return settle(app, window);
  }

  // Opens the main and the loading window and waits for their pages.
  std::pair<std::shared_ptr<framework::Window>, std::shared_ptr<framework::Window>> open_windows(
      const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    auto loading = shell::create_loading_window(app);
    EXPECT_TRUE(main && loading);
    if (!main || !loading) return {};
    EXPECT_TRUE(next_load("main") && next_load("loading"));
    return {*main, *loading};
  }
};

inline nlohmann::json ok(const nlohmann::json& value) { return {{"ok", value}}; }
inline nlohmann::json err(const std::string& text) { return {{"err", text}}; }

}  // namespace qv::test
