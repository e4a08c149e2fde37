#pragma once
// The web interface as it is built into the executable, in a real web view
// of the main window, with the plugins whose page interfaces it uses; the
// connection data names the stand-in server, which runs in a temporary home.

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/asset_table.hpp"
#include "plugins/dialog/dialog.hpp"
#include "plugins/notification/notification.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/os_info/os_info.hpp"
#include "plugins/process/process.hpp"
#include "plugins/shell/shell.hpp"
#include "plugins/store/store.hpp"
#include "shell/app_context.hpp"
#include "shell/cli/port.hpp"
#include "shell/lib/commands.hpp"
#include "shell/windows.hpp"
#include "support/page_script.hpp"
#include "support/test_process.hpp"

namespace qv::test {

using namespace std::chrono_literals;
inline constexpr auto kWait = 30s;
inline constexpr const char* kUser = "quorvel";
inline constexpr const char* kPassword = "web-test-password";

// Script helpers put in front of every page script: a bounded wait for a
// condition and a click.
inline constexpr std::string_view kHelpers = R"(
const waitFor = async (what, condition, ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const click = (id) => { $(id).click(); };
await waitFor('the workspace', () => $('open-info'));
)";

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    ::unsetenv("QUORVEL_PORT");
    // The stand-in server finds its database and skips the migration.
    std::filesystem::create_directories(home_.path() / "data" / "quorvel-go");
    std::ofstream(home_.path() / "data" / "quorvel-go" / "quorvel.db") << "db";

    const auto port = shell::pick_server_port();
    ASSERT_TRUE(port) << port.error();
    url_ = "http://127.0.0.1:" + std::to_string(*port);
    server_ = std::make_unique<TestProcess>(
        QUORVEL_CLI_PATH,
        std::vector<std::string>{"--print-logs", "serve", "--hostname", "127.0.0.1", "--port", std::to_string(*port)},
        std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"QUORVEL_SERVER_USERNAME", kUser},
            {"QUORVEL_SERVER_PASSWORD", kPassword},
            // A shell that starts at once and reads typed input as it comes.
            {"STANDIN_PTY_SHELL", "/bin/sh"},
        },
        home_.path());
    ASSERT_TRUE(eventually([&] { return server_->stderr_text().find("listening on") != std::string::npos; }, kWait))
        << server_->stderr_text();
  }

  // The plugins whose page interfaces the web interface uses.
  virtual void add_plugins(framework::Builder& builder) {
    builder.plugin(plugins::os_info::init())
        .plugin(plugins::store::init())
        .plugin(plugins::dialog::init())
        .plugin(plugins::shell::init())
        .plugin(plugins::process::init())
        .plugin(plugins::opener::init({.open_links = true}))
        .plugin(plugins::notification::init());
  }
  // Changes the application's context before it is built.
  virtual void adjust_context(framework::Context& /*context*/) {}
  // The shell's own commands, but for the connection data.
  virtual bool on_command(const framework::AppHandle& app, framework::Invocation& call) {
    return shell::invoke_handler(app, call);
  }

  // Runs the application with the real web interface; `body` runs on a
  // worker thread with the main window, and the application ends when it
  // returns.
  void run(const std::function<void(const framework::AppHandle&, framework::Window&)>& body) {
    framework::Builder builder;
    add_plugins(builder);
    const std::string url = url_;
    builder.invoke_handler([this, url](const framework::AppHandle& app, framework::Invocation& call) {
      if (call.command != "get_server_config") return on_command(app, call);
      const nlohmann::json answer = {
          {"serverURL", url}, {"username", kUser}, {"password", kPassword}, {"platform", "desktop-command"}};
      call.responder->resolve_json(answer.dump());
      return true;
    });
    framework::Context context = shell::build_app_context(framework::embedded_asset_record());
    adjust_context(context);
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    const framework::AppHandle handle = app->handle();
    std::thread worker([&] {
      auto main = shell::create_main_window(handle);
      EXPECT_TRUE(main) << (main ? "" : main.error());
      if (main) body(handle, **main);
      handle.exit(0);
    });
    app->run_return([](const framework::AppHandle&, framework::RunEventKind) {});
    worker.join();
  }

  // Runs `script` (after kHelpers) as an async function in the window's page
  // once the application's page has loaded.
  static std::expected<nlohmann::json, std::string> page(const framework::AppHandle& app, framework::Window& window,
                                                         const std::string& script) {
    // The window starts on a blank page; scripts run once the application's
    // page has loaded.
    const bool loaded = eventually(
        [&] {
          const auto state =
              run_page_script(app, window, "return location.protocol + ' ' + document.readyState;", 5s);
          return state && *state == "quorvel-app: complete";
        },
        kWait);
    if (!loaded) return std::unexpected("the application's page did not load");
    return run_page_script(app, window, std::string(kHelpers) + script, kWait);
  }

  TempDir home_;
  std::string url_;
  std::unique_ptr<TestProcess> server_;
};

}  // namespace qv::test
