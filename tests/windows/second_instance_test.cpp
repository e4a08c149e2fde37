// A second start of the program: this test process runs as the first
// instance (with the shell's single-instance callback) and the real
// executable is started again with the same user folders. Its deep links
// reach native and page listeners, and the main window comes forward.

#include "plugins/single_instance/single_instance.hpp"
#include "shell/windows.hpp"
#include "windows_fixture.hpp"

namespace qv {
namespace {

using test::kWait;
namespace deep_link = plugins::deep_link;

class SecondInstanceTest : public test::WindowsTest {
 protected:
  void add_plugins(framework::Builder& builder) override {
    builder.plugin(plugins::single_instance::init(shell::on_second_instance));
    WindowsTest::add_plugins(builder);
  }

  // Starts the program again with `args`, as a user would; it hands them over
  // and ends at once.
  void start_again(const std::vector<std::string>& args) {
    test::TestProcess second(QUORVEL_EXE_PATH, args,
                             {{"HOME", getenv("HOME")},
                              {"XDG_DATA_HOME", data_home().string()},
                              {"XDG_CONFIG_HOME", config_home().string()},
                              {"NO_COLOR", "1"}},
                             data_home());
    const auto status = second.wait_for_exit(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << second.stderr_text();
  }
};

TEST_F(SecondInstanceTest, DeepLinksAreAnnouncedAndMainComesForward) {
  std::filesystem::create_directories(data_home());
  run([&](const framework::AppHandle& app) {
    test::Mailbox<std::string> announced;
    app.listen(std::string(deep_link::kNewUrlEvent), [&](const std::string& payload) { announced.push(payload); });
    auto state = app.try_state<deep_link::DeepLink>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get_current(), std::nullopt) << "this process was not started by a deep link";

    // Only the loading window is open: the links are announced, nothing
    // else happens.
    auto loading = shell::create_loading_window(app);
    ASSERT_TRUE(loading) << loading.error();
    ASSERT_TRUE(next_load("loading"));
    start_again({"quorvel-go://first"});
    EXPECT_EQ(announced.pop(), R"(["quorvel-go://first"])");
    EXPECT_EQ(app.get_window("main"), nullptr);

    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(next_load("main"));
    ASSERT_TRUE(js(app, **main, R"(
      window.__links = [];
      await window.__QUORVEL_BRIDGE__.deepLink.onOpenUrl((urls) => window.__links.push(urls));
      return null;
    )"));
    test::FocusWatch main_focus(**main);
    ASSERT_TRUE((*loading)->set_focus());
    ASSERT_TRUE(test::eventually([&] { return !(*main)->is_focused(); }, kWait));
    main_focus.reset();

    // Only URLs of the configured scheme, written exactly so, are links.
    start_again({"--flag", "quorvel-go://open?x=1", "https://example.com/", "QUORVEL-GO://upper", "quorvel-gox:y",
                 "quorvel-go://with space", "quorvel-go:second"});
    EXPECT_EQ(announced.pop(), R"(["quorvel-go://open?x=1","quorvel-go:second"])");
    EXPECT_TRUE(main_focus.gained());
    auto page = js(app, **main, R"(
      for (let i = 0; i < 500 && window.__links.length === 0; ++i) await new Promise((r) => setTimeout(r, 10));
      return { links: window.__links, current: await window.__QUORVEL_BRIDGE__.deepLink.getCurrent() };
    )");
    ASSERT_TRUE(page) << page.error();
    const nlohmann::json urls = {"quorvel-go://open?x=1", "quorvel-go:second"};
    EXPECT_EQ((*page)["links"], nlohmann::json::array({urls}));
    EXPECT_EQ((*page)["current"], urls);

    // A start without links still brings the main window forward.
    ASSERT_TRUE((*loading)->set_focus());
    ASSERT_TRUE(test::eventually([&] { return !(*main)->is_focused(); }, kWait));
    main_focus.reset();
    start_again({});
    EXPECT_TRUE(main_focus.gained());
    // The callback announces before it focuses, so nothing can come later.
    EXPECT_EQ(announced.pop(std::chrono::milliseconds(0)), std::nullopt);
  });
}

TEST(DeepLink, UrlsAreTheArgumentsOfAConfiguredScheme) {
  const deep_link::DeepLink links({"quorvel-go", "other"});
  EXPECT_EQ(links.urls_in({"quorvel-go://a", "other:b", "other", ":quorvel-go", "x-quorvel-go://c", "quorvel-go:\x01",
                           std::string("quorvel-go://\xff")}),
            (std::vector<std::string>{"quorvel-go://a", "other:b"}));
  EXPECT_TRUE(deep_link::DeepLink({}).urls_in({"quorvel-go://a"}).empty());
}

}  // namespace
}  // namespace qv
