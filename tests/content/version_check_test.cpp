#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "shell/cli/version_check.hpp"
#include "temp_home.hpp"
#include "../support/param_names.hpp"

namespace {

struct Logged {
  qv::log::Level level;
  std::string target;
  std::string message;
  std::vector<qv::log::Field> fields;
};

// Keeps every event of this test process for inspection.
class CapturingSubscriber final : public qv::log::Subscriber {
 public:
  bool enabled(qv::log::Level, std::string_view) const override { return true; }
  void on_event(const qv::log::Event& e) override {
    std::lock_guard lock(mutex_);
    events_.push_back({e.level, std::string(e.target), std::string(e.message), {e.fields.begin(), e.fields.end()}});
  }
  std::vector<Logged> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Logged> events_;
};

CapturingSubscriber& capture() {
  static const auto subscriber = [] {
    auto s = std::make_shared<CapturingSubscriber>();
    qv::log::set_global_subscriber(s);
    return s;
  }();
  return *subscriber;
}

const char* kInstalled = ".quorvel-go/bin/quorvel-go";
const char* kBundled = "app/quorvel-cli";
constexpr const char* kInstallError = "CLI installation is only supported on macOS & Linux";

// A small real program: prints `out` on standard output, noise on standard
// error, leaves a mark that it ran, and exits with `code`.
std::string script(const std::string& out, int code = 0) {
  return "#!/bin/sh\ntouch \"$0.ran\"\necho noise >&2\nprintf '" + out + "'\nexit " + std::to_string(code) + "\n";
}

struct SyncCase {
  const char* name;
  std::optional<std::string> installed;  // script text, none for no file
  std::optional<std::string> bundled;
  std::string error;                     // empty: success
  std::string last_log;                  // the last INFO line of the check
  std::vector<std::string> fields;       // cli_version, bundled_version
  bool bundled_runs = false;
  const char* installed_name = kInstalled;
  std::string install_result_error = kInstallError;
};

class SyncInstalledCli : public qv::test::TempHome, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncInstalledCli, Checks) {
  const auto& c = GetParam();
  capture().take();
  const auto exec = std::filesystem::perms::owner_all;
  if (c.installed) write(c.installed_name, *c.installed, exec);
  if (c.bundled) write(kBundled, *c.bundled, exec);
  int installs = 0;
  const auto result = qv::shell::cli::sync_installed_cli(home() / kBundled, [&]() -> std::expected<std::string, std::string> {
    ++installs;
    if (c.install_result_error.empty()) return std::string("installed");
    return std::unexpected(c.install_result_error);
  });

  if (c.error.empty()) EXPECT_TRUE(result.has_value()) << result.error();
  else EXPECT_EQ(result.has_value() ? std::string("<success>") : result.error(), c.error);

  std::vector<Logged> info;
  for (auto& e : capture().take())
    if (e.target == "quorvel_command_lib::cli") info.push_back(std::move(e));
  if (c.last_log.empty()) {
    EXPECT_TRUE(info.empty());
  } else {
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back().level, qv::log::Level::Info);
    EXPECT_EQ(info.back().message, c.last_log);
    std::vector<std::string> fields;
    for (const auto& f : info.back().fields) fields.push_back(f.name + "=" + f.value);
    EXPECT_EQ(fields, c.fields);
  }
  EXPECT_EQ(std::filesystem::exists(home() / (std::string(kBundled) + ".ran")), c.bundled_runs);
  const bool older = c.last_log == "Installed CLI is older than bundled, syncing" || c.last_log == "Synced installed CLI";
  EXPECT_EQ(installs, older ? 1 : 0);
}

const std::vector<std::string> kSame{"cli_version=1.2.3", "bundled_version=1.2.3"};

QV_PRINT_CASES_BY_NAME(SyncCase)
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncInstalledCli,
    ::testing::Values(
        SyncCase{"NoInstallation", std::nullopt, script("1.2.3"), "", "No CLI installation found, skipping sync", {}},
        SyncCase{"TrailingLineFeed", script("1.2.3\\n"), script("1.2.3"), "",
                 "Installed CLI is up to date with bundled, skipping sync", kSame, true},
        SyncCase{"LeadingV", script("v1.2.3\\n"), script("1.2.3"),
                 "Failed to parse CLI version 'v1.2.3': unexpected character 'v' while parsing major version number",
                 "", {}},
        SyncCase{"NameBeforeVersion", script("quorvel-go 1.2.3"), script("1.2.3"),
                 "Failed to parse CLI version 'quorvel-go 1.2.3': unexpected character 'q' while parsing major "
                 "version number",
                 "", {}},
        SyncCase{"ExitCodeTwo", script("1.2.3", 2), script("1.2.3"), "Failed to get CLI version", "", {}},
        SyncCase{"NotAProgram", "1.2.3", script("1.2.3"), "Failed to get CLI version: Exec format error", "", {}},
        SyncCase{"NumbersCompareNumerically", script("1.10.0"), script("1.9.0"), "",
                 "Installed CLI is up to date with bundled, skipping sync",
                 {"cli_version=1.10.0", "bundled_version=1.9.0"}, true},
        SyncCase{"PreReleaseIsOlder", script("1.2.3-beta"), script("1.2.3\\n"), kInstallError,
                 "Installed CLI is older than bundled, syncing", {"cli_version=1.2.3-beta", "bundled_version=1.2.3"},
                 true},
        SyncCase{"SuccessfulInstall", script("1.2.3-beta"), script("1.2.3"), "", "Synced installed CLI", {}, true,
                 kInstalled, ""},
        SyncCase{"EqualVersions", script("1.2.3"), script("1.2.3"), "",
                 "Installed CLI is up to date with bundled, skipping sync", kSame, true},
        SyncCase{"ExeSuffixAccepted", script("1.2.3+build.5"), script("1.2.3"), "",
                 "Installed CLI is up to date with bundled, skipping sync",
                 {"cli_version=1.2.3+build.5", "bundled_version=1.2.3"}, true, ".quorvel-go/bin/quorvel-go.exe"},
        SyncCase{"NoBundled", script("1.2.3"), std::nullopt,
                 "Bundled sidecar not found, cannot determine target version", "", {}},
        SyncCase{"BundledFails", script("1.2.3"), script("1.2.3", 1), "Bundled CLI failed to report version", "",
                 {}, true},
        SyncCase{"BundledUnparsable", script("1.2.3"), script("1.2"),
                 "Failed to parse bundled CLI version '1.2': unexpected end of input after minor version number", "",
                 {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

class InstallPath : public qv::test::TempHome {};

TEST_F(InstallPath, ComesFromHome) {
  EXPECT_EQ(qv::shell::cli::cli_install_path(), home() / ".quorvel-go/bin/quorvel-go");
  ::unsetenv("HOME");
  EXPECT_EQ(qv::shell::cli::cli_install_path(), std::nullopt);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(qv::shell::cli::cli_install_path(), std::nullopt);
  ::setenv("HOME", "/tmp/\xff", 1);
  EXPECT_EQ(qv::shell::cli::cli_install_path(), std::nullopt);
}

TEST_F(InstallPath, UnsetHomeSkipsTheCheck) {
  capture().take();
  ::unsetenv("HOME");
  const auto result = qv::shell::cli::sync_installed_cli(home() / kBundled, [] {
    return std::expected<std::string, std::string>(std::unexpected(std::string(kInstallError)));
  });
  EXPECT_TRUE(result.has_value());
  const auto events = capture().take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "No CLI installation found, skipping sync");
}

}  // namespace
