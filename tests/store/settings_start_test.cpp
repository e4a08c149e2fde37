// The real executable started with a settings file that is no regular
// file: a FIFO (which would block a plain open for ever) and a link to
// /dev/zero (which a plain read would follow without end). Each start goes
// on to the main window, with a WARN line for the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/app_run.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::AppRun;

TEST(SettingsAtStart, APlantedSettingsFileNeitherHangsNorGrowsTheShell) {
  struct Planted {
    const char* name;
    void (*plant)(const fs::path&);
  };
  const Planted cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}});
    fs::create_directories(run.data_home() / "quorvel-go");
    std::ofstream(run.data_home() / "quorvel-go" / "quorvel.db") << "db";
    const fs::path settings = run.data_home() / "com.quorvel.go" / "quorvel-command.settings.dat";
    fs::create_directories(settings.parent_path());
    c.plant(settings);
    run.start();
    ASSERT_TRUE(run.wait_for_log("Loading done")) << run.log_text();
    const std::string log = run.log_text();
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    EXPECT_NE(log.find("Store file cannot be read; using an empty store"), std::string::npos) << log;
    EXPECT_NE(log.find("reason=not a regular file"), std::string::npos) << log;
    const auto status = run.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

}  // namespace
}  // namespace qv
