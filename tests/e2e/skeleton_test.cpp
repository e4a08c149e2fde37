// The real executable, started under Xvfb like a user would start it.

#include <gtest/gtest.h>

#include "support/app_run.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::AppRun;

TEST(Skeleton, StartsLogsAndEndsOnSigterm) {
  AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", std::nullopt}});
  run.start();
  ASSERT_TRUE(run.wait_for_log("Initializing Quorvel Go")) << run.process().stderr_text();
  const auto status = run.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);

  const std::string file = run.log_text();
  EXPECT_NE(file.find("INFO quorvel_command_lib: Received Exit"), std::string::npos) << file;
  // The exit stops the server, or finds none yet when start-up is early.
  EXPECT_TRUE(file.find("Killed server") != std::string::npos || file.find("Server not running") != std::string::npos)
      << file;
  EXPECT_EQ(file.find("\x1b["), std::string::npos) << "the file never holds colour codes";
  // Standard output carries the same events, coloured by default.
  const std::string out = run.process().stdout_text();
  EXPECT_NE(out.find("Initializing Quorvel Go"), std::string::npos);
  EXPECT_NE(out.find("\x1b["), std::string::npos);
}

TEST(Skeleton, NoColorTurnsColoursOffOnlyWhenNonEmpty) {
  for (const auto& [value, coloured] : {std::pair{std::string("1"), false}, {std::string(""), true}}) {
    AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", value}});
    run.start();
    ASSERT_TRUE(run.wait_for_log("Initializing Quorvel Go"));
    run.process().send(SIGINT);
    ASSERT_TRUE(run.process().wait_for_exit(30s).has_value());
    EXPECT_EQ(run.process().stdout_text().find("\x1b[") != std::string::npos, coloured) << "NO_COLOR=" << value;
  }
}

TEST(SingleInstance, ASecondStartHandsOverAndEnds) {
  AppRun first(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}});
  first.start();
  ASSERT_TRUE(first.wait_for_log("Initializing Quorvel Go"));

  // Same user and data folder: the second start ends at once without logging.
  test::TestProcess second(QUORVEL_EXE_PATH, {"quorvel-go://open?x=1"},
                           {{"HOME", first.home().string()},
                            {"XDG_DATA_HOME", first.data_home().string()},
                            {"NO_COLOR", "1"}},
                           first.data_home());
  const auto status = second.wait_for_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(second.stdout_text().find("Initializing Quorvel Go"), std::string::npos);
  ASSERT_TRUE(first.stop().has_value());
}

}  // namespace
}  // namespace qv
