// The plugins' page interfaces on the global bridge object: every page of
// every window finds them, the operating-system facts need no call, and
// calls go to the plugins (or are refused by the permission table).

#include "platform/os_facts.hpp"
#include "plugins_fixture.hpp"

namespace qv {
namespace {

using test::err;
using test::ok;

class InterfacesTest : public test::PluginsTest {};

TEST_F(InterfacesTest, EveryPageFindsEveryInterfaceAndTheFixedFactsInIt) {
  // Architecture and version are taken from the platform code, so that the test passes on
  // different machines. The other facts are literals and hold for Linux.
  const auto facts = platform::os_facts();
  const nlohmann::json expected_facts = {{"type", "linux"},       {"platform", "linux"},
                                         {"family", "unix"},      {"arch", facts.arch},
                                         {"exeExtension", ""},    {"version", facts.version}};
  // An empty architecture on both sides would compare equal below and prove nothing.
  ASSERT_FALSE(facts.arch.empty());
  run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    for (const auto& window : {main, loading}) {
      // The os functions are called without await, so they must return plain values; a promise in
      // their place would not equal the expected strings.
      auto found = js(app, *window, R"(
        const bridge = window.__QUORVEL_BRIDGE__;
        const os = bridge.os;
        return {
          keys: Object.keys(bridge).sort(),
          facts: { type: os.type(), platform: os.platform(), family: os.family(), arch: os.arch(),
                   exeExtension: os.exeExtension(), version: os.version() },
          frozen: Object.isFrozen(bridge.dialog) && Object.isFrozen(bridge.os),
        };
      )");
      ASSERT_TRUE(found) << found.error();
      // An object lists a key once, so the count only tells present from missing. Further keys on
      // the bridge do not fail the test.
      for (const auto& name : test::kInterfaces)
        EXPECT_TRUE(std::ranges::count((*found)["keys"], nlohmann::json(name)) == 1)
            << name << " missing in " << window->label();
      EXPECT_EQ((*found)["facts"], expected_facts) << window->label();
      EXPECT_EQ((*found)["frozen"], true);
    }

    // A reload brings them again, once each (the scripts run at every load).
    ASSERT_TRUE(js(app, *main, "window.__QUORVEL_BRIDGE__.dialog.extra = 1; location.reload(); return null;"));
    // Without this wait the next script could still run in the page that is being replaced.
    ASSERT_TRUE(next_load("main"));
    // A function cannot be returned as JSON, so the page answers its type name.
    auto again = js(app, *main, "return typeof window.__QUORVEL_BRIDGE__.shell.open;");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "function");

    // The interfaces that only read reach their plugins from "main".
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.deepLink.getCurrent()"), ok(nullptr));
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.windowState.filename()"), ok(".window-state.json"));
  });
}

TEST_F(InterfacesTest, WindowStateInterfaceSavesAndRestoresTheCallingWindow) {
  run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    // This is a reference to a character array, so a concatenation has to begin with
    // std::string(ws).
    const auto& ws = "window.__QUORVEL_BRIDGE__.windowState";
    EXPECT_EQ(call(app, *main, std::string(ws) + ".saveWindowState()"), ok(nullptr));
    // The file is waited for instead of being read straight after the call's answer.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(state_file()); }, test::kWait));
    const auto saved = nlohmann::json::parse(test::read_file(state_file()));
    EXPECT_TRUE(saved.contains("main"));
    // Both windows are open during the save, so the missing entry comes from the denylist that the
    // fixture gives the plugin, not from a closed window.
    EXPECT_FALSE(saved.contains("loading")) << "the loading window's state is never saved";
    // The flag constant is looked up in the page, so this also shows that the interface carries
    // StateFlags.
    EXPECT_EQ(call(app, *main, std::string(ws) + ".restoreStateCurrent(" + ws + ".StateFlags.SIZE)"), ok(nullptr));
    // The permission table lets "main" make this call; the error is about the unknown window
    // label.
    EXPECT_EQ(call(app, *main, std::string(ws) + ".restoreState('nope')"), err("window not found"));
    EXPECT_EQ(call(app, *main, std::string(ws) + ".saveWindowState('all')"),
              err("invalid args `flags` for command `save_window_state`"));
  });
}

// Every plugin call from the loading window, and every call of the plugins
// that no window is granted, is refused by the permission table before the
// plugin sees it.
TEST_F(InterfacesTest, CallsFromLoadingAndOfUngrantedPluginsAreRefused) {
  // `command` is the full name that the refusal quotes: os.locale() must fail with "Command
  // plugin:os|locale not allowed by ACL".
  struct Case {
    const char* expression;
    const char* command;
  };
  // These are refused even in "main", so each is tried from both windows. The fetch needs no
  // server at its address, as the refusal comes first.
  const std::vector<Case> everywhere = {
      {"os.locale()", "plugin:os|locale"},
      {"os.hostname()", "plugin:os|hostname"},
      {"clipboard.readText()", "plugin:clipboard-manager|read_text"},
      {"clipboard.writeText('x')", "plugin:clipboard-manager|write_text"},
      {"http.fetch('http://127.0.0.1:9/')", "plugin:http|fetch"},
  };
  // Tried from "loading" alone, since "main" may use them and there they would take effect, such
  // as opening a dialog that waits for a button. Page names and command names can differ: ask goes
  // to `message`, relaunch to `restart`.
  const std::vector<Case> granted_to_main = {
      {"deepLink.getCurrent()", "plugin:deep-link|get_current"},
      {"dialog.message('x')", "plugin:dialog|message"},
      {"dialog.ask('x')", "plugin:dialog|message"},
      {"dialog.open()", "plugin:dialog|open"},
      {"dialog.save()", "plugin:dialog|save"},
      {"opener.openUrl('https://example.com/')", "plugin:opener|open_url"},
      {"opener.revealItemInDir('/')", "plugin:opener|reveal_item_in_dir"},
      {"shell.open('https://example.com/')", "plugin:shell|open"},
      {"windowState.filename()", "plugin:window-state|filename"},
      {"windowState.saveWindowState()", "plugin:window-state|save_window_state"},
      {"windowState.restoreStateCurrent()", "plugin:window-state|restore_state"},
      {"process.exit(3)", "plugin:process|exit"},
      {"process.relaunch()", "plugin:process|restart"},
      {"store.load('x.dat')", "plugin:store|load"},
      {"notification.isPermissionGranted()", "plugin:notification|is_permission_granted"},
      {"updater.check()", "plugin:updater|check"},
  };
  // run() returns the code the event loop ended with, so a process.exit(3) that got through would
  // show up here as 3.
  const int code = run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    const auto refused = [](const Case& c) { return err(std::string("Command ") + c.command + " not allowed by ACL"); };
    for (const auto& c : everywhere) {
      EXPECT_EQ(call(app, *main, std::string("window.__QUORVEL_BRIDGE__.") + c.expression), refused(c)) << c.expression;
      EXPECT_EQ(call(app, *loading, std::string("window.__QUORVEL_BRIDGE__.") + c.expression), refused(c))
          << c.expression;
    }
    // The exit is not the last entry, so the calls after it also need an application that is still
    // running.
    for (const auto& c : granted_to_main)
      EXPECT_EQ(call(app, *loading, std::string("window.__QUORVEL_BRIDGE__.") + c.expression), refused(c))
          << c.expression;
  });
  EXPECT_EQ(code, 0) << "a refused exit ends nothing";
}

}  // namespace
}  // namespace qv
