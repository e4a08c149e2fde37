// The page's self-update flow with the web interface as it is built into the
// executable, in a real web view: the real updater plugin reads a release
// feed served on a loopback port (signed with Debian's minisign) and
// installs into a temporary installation, the real GTK question is answered
// by the test, and the real process plugin relaunches the program. The
// server is stopped (kill_sidecar) before the installation replaces its
// program and again before the relaunch.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process_arguments.hpp"
#include "plugins/updater/updater.hpp"
#include "support/gtk_dialog.hpp"
#include "support/mailbox.hpp"
#include "support/update_release.hpp"
#include "util/semver.hpp"
#include "web_fixture.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kLong = 60s;

// The process plugin's restart starts the current executable again with the
// same arguments: here, this test program. When the test names a marker file
// in this variable, the started copy runs no test: it writes what it was
// started as to the file and ends at once, before main.
constexpr const char* kRelaunchMarker = "QUORVEL_TEST_RELAUNCH_MARKER";

[[maybe_unused]] const bool relaunched_copy_ends_at_once = [] {
  const char* marker = std::getenv(kRelaunchMarker);
  if (marker == nullptr || *marker == '\0') return false;
  const auto exe = platform::current_executable();
  const nlohmann::json started = {{"exe", exe ? exe->string() : ""}, {"args", platform::process_arguments()}};
  (void)platform::write_file_atomically(marker, started.dump());
  std::_Exit(0);
}();

// What the installation held, and whether the relaunch had happened, when
// the page called kill_sidecar.
struct KillCall {
  std::string installation;
  bool relaunched = false;
  bool operator==(const KillCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KillCall& call) {
  return out << "{installation: " << call.installation << ", relaunched: " << call.relaunched << "}";
}

class UpdateFlowTest : public test::WebTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    keys_dir_ = new test::TempDir();
    key_ = new test::KeyPair(test::make_key_pair(keys_dir_->path(), "release"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete keys_dir_;
  }

  void SetUp() override {
    WebTest::SetUp();
    const auto config = nlohmann::json::parse(config::kAppJson);
    main_binary_ = config.at("mainBinaryName").get<std::string>();
    current_ = config.at("version").get<std::string>();
    const auto parsed = util::parse_semver(current_);
    ASSERT_TRUE(parsed);
    next_ = std::to_string(parsed->major + 1) + ".0.0";

    // The installation of this version, and the release of the next one.
    installation_ = tmp_.path() / "Quorvel Go install";
    test::make_release(tmp_.path(), current_, main_binary_);
    fs::rename(tmp_.path() / ("app-" + current_), installation_);
    old_ = test::snapshot(installation_);
    feed_.set_file(test::make_release(tmp_.path(), next_, main_binary_));
    new_ = test::snapshot(tmp_.path() / ("app-" + next_));
    feed_.offer(next_, test::sign(*key_, tmp_.path() / ("quorvel-go-" + next_ + ".tar.gz"), test::release_comment(next_)));
    // Any relaunch while this test runs ends in the marker file.
    marker_ = tmp_.path() / "relaunched.json";
    ::setenv(kRelaunchMarker, marker_.c_str(), 1);
  }

  void TearDown() override { ::unsetenv(kRelaunchMarker); }

  void add_plugins(framework::Builder& builder) override {
    WebTest::add_plugins(builder);
    plugins::updater::Options options;
    options.installation = installation_;
    builder.plugin(plugins::updater::make_plugin(options));
  }

  void adjust_context(framework::Context& context) override {
    context.plugin_settings["updater"] = {{"endpoints", {feed_.url("/feed.json")}},
                                          {"pubkey", key_->public_base64()}};
  }

  // kill_sidecar still goes to the shell's own command; the test notes when
  // it came. The page's view reports (see watch_update_view) end here.
  bool on_command(const framework::AppHandle& app, framework::Invocation& call) override {
    if (call.command == "update_view") {
      const nlohmann::json* view = call.payload.json();
      views_.push(view != nullptr ? *view : nlohmann::json());
      call.responder->resolve_json("null");
      return true;
    }
    if (call.command == "kill_sidecar") kills_.push({installation_state(), fs::exists(marker_)});
    return WebTest::on_command(app, call);
  }

  std::string installation_state() const {
    const auto now = test::snapshot(installation_);
    if (now == old_) return "old";
    if (now == new_) return "new";
    return "changed otherwise";
  }

  // The question the page asks, and a press of `answer`.
  struct Question {
    std::string title;
    std::string text;
  };
  static Question answer_question(const framework::AppHandle& app, const framework::Window& main,
                                  const std::string& answer) {
    Question asked;
    test::with_dialog(
        app, main, GTK_TYPE_MESSAGE_DIALOG,
        [&](GtkWindow* dialog) {
          const char* title = gtk_window_get_title(dialog);
          asked.title = title != nullptr ? title : "";
          gchar* text = nullptr;
          g_object_get(dialog, "text", &text, nullptr);
          asked.text = text != nullptr ? text : "";
          g_free(text);
          test::press(dialog, answer);
        },
        kLong);
    return asked;
  }

  // Has the page report every change of its update view.
  static void watch_update_view(const framework::AppHandle& app, framework::Window& main) {
    auto watching = page(app, main, R"(
      const report = () => {
        const view = $('update-status');
        if (view) window.__QUORVEL_INTERNALS__.invoke('update_view',
                                                      {text: view.textContent, progress: !!$('update-progress')});
      };
      new MutationObserver(report).observe(document.body, {childList: true, subtree: true, characterData: true});
      return null;
    )");
    ASSERT_TRUE(watching) << watching.error();
  }

  static test::TempDir* keys_dir_;
  static test::KeyPair* key_;
  test::TempDir tmp_;
  test::FeedServer feed_;
  std::string main_binary_;
  std::string current_;
  std::string next_;
  fs::path installation_;
  fs::path marker_;
  std::map<std::string, std::string> old_;
  std::map<std::string, std::string> new_;
  test::Mailbox<KillCall> kills_;
  test::Mailbox<nlohmann::json> views_;
};

test::TempDir* UpdateFlowTest::keys_dir_ = nullptr;
test::KeyPair* UpdateFlowTest::key_ = nullptr;

TEST_F(UpdateFlowTest, AcceptedUpdateStopsTheServerBeforeInstallingAndBeforeTheRelaunch) {
  ASSERT_NE(old_, new_);
  Question asked;
  std::vector<KillCall> kills;
  run([&](const framework::AppHandle& app, framework::Window& main) {
    watch_update_view(app, main);
    asked = answer_question(app, main, "Yes");
    for (int i = 0; i < 2; ++i) {
      auto kill = kills_.pop(kLong);
      ASSERT_TRUE(kill) << "kill_sidecar call " << i + 1 << " did not come";
      kills.push_back(*kill);
    }
    // The relaunch ends this run of the application.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(marker_); }, kLong)) << "no relaunch";
  });

  EXPECT_EQ(asked.title, "Update available");
  EXPECT_NE(asked.text.find("Quorvel Go " + next_ + " is available (this is " + current_ + ")."), std::string::npos)
      << asked.text;
  EXPECT_NE(asked.text.find("Fixes and improvements."), std::string::npos) << asked.text;

  // Before the installation the server is stopped with the installation
  // untouched; after it, with the new version in place and before the
  // relaunch. No third call.
  EXPECT_EQ(kills, (std::vector<KillCall>{{"old", false}, {"new", false}}));
  EXPECT_EQ(kills_.pop(0ms), std::nullopt);
  EXPECT_EQ(test::run_tool((installation_ / main_binary_).string(), {}).stdout_bytes, "Quorvel Go " + next_ + "\n");
  EXPECT_EQ(feed_.file_requests(), 1);

  // The download showed its progress bar.
  bool progress_shown = false;
  while (auto view = views_.pop(0ms))
    if ((*view)["progress"] == true &&
        (*view)["text"].get<std::string>().starts_with("Downloading Quorvel Go " + next_))
      progress_shown = true;
  EXPECT_TRUE(progress_shown);

  // The relaunch is this program again, with the same arguments.
  ASSERT_TRUE(fs::exists(marker_));
  const auto started = nlohmann::json::parse(test::read_file(marker_));
  EXPECT_EQ(started["exe"], platform::current_executable()->string());
  EXPECT_EQ(started["args"], platform::process_arguments());
}

TEST_F(UpdateFlowTest, DeclinedUpdateDownloadsNothingAndLeavesTheServerRunning) {
  int downloads = -1;
  std::optional<KillCall> kill;
  run([&](const framework::AppHandle& app, framework::Window& main) {
    answer_question(app, main, "No");
    // A check from the information view starts a new flow only once the
    // first one has ended (until then it joins the running one): what the
    // first did after the answer is done when the question comes again.
    auto clicked = page(app, main, R"(
      click('open-info');
      await waitFor('the check button', () => $('check-updates'));
      await waitFor('a new check', () => {
        if ($('update-status')?.textContent.startsWith('Checking')) return true;
        click('check-updates');
        return false;
      });
      return null;
    )");
    ASSERT_TRUE(clicked) << clicked.error();
    test::with_dialog(
        app, main, GTK_TYPE_MESSAGE_DIALOG,
        [&](GtkWindow* dialog) {
          downloads = feed_.file_requests();
          kill = kills_.pop(0ms);
          test::press(dialog, "No");
        },
        kLong);
  });
  EXPECT_EQ(feed_.feed_requests(), 2);
  EXPECT_EQ(downloads, 0);
  EXPECT_EQ(kill, std::nullopt);
  EXPECT_EQ(test::snapshot(installation_), old_);
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
}  // namespace qv
