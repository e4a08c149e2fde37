// The real executable, started under Xvfb like a user would start it.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path find_log_file(const fs::path& data_home) {
  const fs::path dir = data_home / "com.quorvel.go" / "logs";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with("quorvel-desktop_")) return e.path();
  return {};
}

struct AppRun {
  test::TempDir home;
  std::unique_ptr<test::TestProcess> process;
  fs::path log;

  explicit AppRun(std::optional<std::string> no_color) {
    fs::create_directories(home.path() / "data");
    process = std::make_unique<test::TestProcess>(
        QUORVEL_EXE_PATH, std::vector<std::string>{},
        std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"HOME", home.path().string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"QUORVEL_LOG", std::nullopt},
            {"NO_COLOR", no_color}},
        home.path());
  }

  bool wait_for_log_line(const std::string& text) {
    return test::eventually(
        [&] {
          if (log.empty()) log = find_log_file(home.path() / "data");
          return !log.empty() && test::read_file(log).find(text) != std::string::npos;
        },
        30s);
  }
};

TEST(Skeleton, StartsLogsAndEndsOnSigterm) {
  AppRun run(std::nullopt);
  ASSERT_TRUE(run.wait_for_log_line("Initializing Quorvel Go")) << run.process->stderr_text();
  run.process->send(SIGTERM);
  const auto status = run.process->wait_for_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);

  const std::string file = test::read_file(run.log);
  EXPECT_NE(file.find("INFO quorvel_command_lib: Received Exit"), std::string::npos) << file;
  // The exit stops the server, or finds none yet when start-up is early.
  EXPECT_TRUE(file.find("Killed server") != std::string::npos || file.find("Server not running") != std::string::npos)
      << file;
  EXPECT_EQ(file.find("\x1b["), std::string::npos) << "the file never holds colour codes";
  // Standard output carries the same events, coloured by default.
  const std::string out = run.process->stdout_text();
  EXPECT_NE(out.find("Initializing Quorvel Go"), std::string::npos);
  EXPECT_NE(out.find("\x1b["), std::string::npos);
}

TEST(Skeleton, NoColorTurnsColoursOffOnlyWhenNonEmpty) {
  for (const auto& [value, coloured] : {std::pair{std::string("1"), false}, {std::string(""), true}}) {
    AppRun run(value);
    ASSERT_TRUE(run.wait_for_log_line("Initializing Quorvel Go"));
    run.process->send(SIGINT);
    ASSERT_TRUE(run.process->wait_for_exit(30s).has_value());
    EXPECT_EQ(run.process->stdout_text().find("\x1b[") != std::string::npos, coloured) << "NO_COLOR=" << value;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(SingleInstance, ASecondStartHandsOverAndEnds) {
  AppRun first(std::string("1"));
  ASSERT_TRUE(first.wait_for_log_line("Initializing Quorvel Go"));

  // Same user and data folder: the second start ends at once without logging.
  test::TestProcess second(QUORVEL_EXE_PATH, {"quorvel-go://open?x=1"},
                           {{"HOME", first.home.path().string()},
                            {"XDG_DATA_HOME", (first.home.path() / "data").string()},
                            {"NO_COLOR", "1"}},
                           first.home.path() / "data");
  const auto status = second.wait_for_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(second.stdout_text().find("Initializing Quorvel Go"), std::string::npos);

  first.process->send(SIGTERM);
  ASSERT_TRUE(first.process->wait_for_exit(30s).has_value());
}

}  // namespace
}  // namespace qv
