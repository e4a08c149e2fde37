// The two windows as the start-up task makes them, in real web views: what
// the main window's pages find in window.__QUORVEL__, the loading window's
// fixed size and place, and a second call of create_main_window.

#include <fstream>
#include <sstream>

#include "shell/windows.hpp"
#include "support/app_run.hpp"
#include "windows_fixture.hpp"

namespace qv {
namespace {

using test::kWait;

class MainWindowTest : public test::WindowsTest {};

TEST_F(MainWindowTest, PagesFindTheInjectedObjectOnEveryLoad) {
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    const nlohmann::json expected = {{"updaterEnabled", true}, {"wsl", false}, {"platform", "desktop-command"}};
    for (int load = 0; load < 2; ++load) {
      auto report = next_load("main");
      ASSERT_TRUE(report) << "load " << load;
      EXPECT_EQ((*report)["path"], "/") << "load " << load;
      EXPECT_EQ((*report)["quorvel"], expected) << "load " << load;
      if (load == 0) {
        // The page's own changes go with the page; a reload starts afresh
        // and the script sets the fields again.
        ASSERT_TRUE(js(app, **main, "window.__QUORVEL__.platform = 'changed'; location.reload(); return null;"));
      }
    }

    // The main window: titled, undecorated, maximised, shown and focused.
    on_main(app, [&] {
      GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(framework::native_webview(**main)));
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel)), "Quorvel Go");
      EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(toplevel)));
      return 0;
    });
    EXPECT_TRUE(test::eventually([&] { return (*main)->is_maximized(); }, kWait));
    EXPECT_TRUE((*main)->is_visible());

    // The web view keeps its data in the roaming folder under the product name.
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(config_home() / "Quorvel Go"); }, kWait));
  });
}

TEST_F(MainWindowTest, TheWslSettingReachesTheInjectedObject) {
  // The settings store turns WSL mode on before the window is made.
  std::filesystem::create_directories(data_home() / "com.quorvel.go");
  std::ofstream(data_home() / "com.quorvel.go" / "quorvel-command.settings.dat") << R"({"wslEnabled":true})";
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    auto report = next_load("main");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["quorvel"],
              (nlohmann::json{{"updaterEnabled", true}, {"wsl", true}, {"platform", "desktop-command"}}));
  });
}

TEST_F(MainWindowTest, PagesReachTheShellsCommandsThroughTheBridge) {
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(next_load("main"));
    // Each call settles as {ok, value} or {ok: false, error}.
    const auto call = [&](const std::string& command, const std::string& args) {
      return js(app, **main,
                "return window.__QUORVEL_INTERNALS__.invoke('" + command + "', " + args +
                    ").then(v => ({ok: true, value: v}), e => ({ok: false, error: String(e)}));");
    };
    struct Case {
      std::string command;
      std::string args;
      nlohmann::json want;
    };
    const std::vector<Case> cases = {
        {"get_dock_icon", "{}", {{"ok", true}, {"value", "rings"}}},
        {"get_display_backend", "{}", {{"ok", true}, {"value", nullptr}}},
        {"capture_screen", "{mode: 'area'}", {{"ok", false}, {"error", "Screen capture is only supported on macOS"}}},
        {"check_app_exists", "{app_name: 'code'}",
         {{"ok", false},
          {"error", "invalid args `appName` for command `check_app_exists`: command check_app_exists missing "
                    "required key appName"}}},
        {"get_Dock_icon", "{}", {{"ok", false}, {"error", "Command get_Dock_icon not found"}}},
        {"get_wsl_config", "{}", {{"ok", true}, {"value", {{"enabled", false}}}}},
    };
    for (const auto& c : cases) {
      const auto got = call(c.command, c.args);
      ASSERT_TRUE(got) << c.command << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.command;
    }
  });
}

TEST_F(MainWindowTest, LoadingWindowIsFixedAtItsSizeInTheMiddleOfTheScreen) {
  run([&](const framework::AppHandle& app) {
    auto loading = shell::create_loading_window(app);
    ASSERT_TRUE(loading) << loading.error();
    auto report = next_load("loading");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["path"], "/loading");
    // Only the main window gets the injected object.
    EXPECT_EQ((*report)["quorvel"], nullptr);

    EXPECT_FALSE((*loading)->is_resizable());
    EXPECT_TRUE((*loading)->is_visible());
    EXPECT_EQ((*loading)->inner_size(), (framework::PhysicalSize{640, 480}));
    const auto [screen, decorated] = on_main(app, [&] {
      GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(framework::native_webview(**loading)));
      GdkRectangle area{};
      gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
      return std::pair{area, static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(toplevel)))};
    });
    EXPECT_FALSE(decorated);
    const framework::PhysicalPosition centre{screen.x + (screen.width - 640) / 2, screen.y + (screen.height - 480) / 2};
    EXPECT_TRUE(test::eventually([&] { return (*loading)->outer_position() == centre; }, kWait))
        << (*loading)->outer_position().x << "," << (*loading)->outer_position().y;
    // The page cannot resize it either: the window refuses to grow.
    ASSERT_TRUE((*loading)->set_size({900, 700}));
    on_main(app, [] { return 0; });
    EXPECT_EQ((*loading)->inner_size(), (framework::PhysicalSize{640, 480}));
  });
}

TEST_F(MainWindowTest, SecondCallReturnsTheSameWindow) {
  run([&](const framework::AppHandle& app) {
    int created = 0;
    auto first = shell::create_main_window(app);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(next_load("main"));
    // Another window takes the focus; the second call gives it back.
    auto other = framework::WindowBuilder(app, "other", "/").build();
    ASSERT_TRUE(other);
    test::FocusWatch main_focus(**first);
    ASSERT_TRUE((*other)->set_focus());
    ASSERT_TRUE(test::eventually([&] { return !(*first)->is_focused(); }, kWait));
    main_focus.reset();

    auto second = shell::create_main_window(app);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->get(), second->get());
    for (const auto& window : app.windows()) created += window->label() == "main";
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(main_focus.gained());
  });
}

// A window that cannot be built ends start-up with a line that says why: the
// real executable without a display.
struct WindowFailure {
  const char* name;
  bool database;
  test::AppRun::Env env;
  const char* message;
};

void PrintTo(const WindowFailure& failure, std::ostream* out) { *out << failure.name; }

class WindowFailureAtStart : public ::testing::TestWithParam<WindowFailure> {};

TEST_P(WindowFailureAtStart, TheCauseIsLogged) {
  auto env = GetParam().env;
  env.insert(env.end(), {{"NO_COLOR", "1"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  test::AppRun run(QUORVEL_EXE_PATH, env);
  if (GetParam().database) {
    std::filesystem::create_directories(run.data_home() / "quorvel-go");
    std::ofstream(run.data_home() / "quorvel-go" / "quorvel.db") << "db";
  }
  run.start();
  const std::string expected = std::string("ERROR quorvel_command_lib: ") + GetParam().message + " error=";
  ASSERT_TRUE(run.wait_for_log(expected)) << run.log_text();
  std::istringstream lines(run.log_text());
  std::string line;
  while (std::getline(lines, line) && line.find(expected) == std::string::npos) {
  }
  EXPECT_NE(line.find("no display"), std::string::npos) << line;
  ASSERT_TRUE(run.stop().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFailureAtStart,
    ::testing::Values(WindowFailure{"MainWindow", true, {}, "Failed to create main window"},
                      WindowFailure{"LoadingWindow", false, {{"STANDIN_MIGRATION_STEP_MS", "700"}},
                                    "Failed to create loading window"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
