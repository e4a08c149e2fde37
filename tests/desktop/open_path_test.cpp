// Opening paths: with a named program, in a console when that program is
// PowerShell, and with the desktop's default handler. The programs are
// small real scripts on a PATH of the test's own, which record the folder
// they started in and the arguments they received.

#include <gtest/gtest.h>

#include "desktop_test_support.hpp"
#include "shell/open_path.hpp"

namespace qv::shell {
namespace {

using Lines = std::vector<std::string>;

class OpenPathTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv path{"PATH", dir.str("bin")};
  test::ScopedEnv pathext{"PATHEXT", ".EXE;.CMD"};
  OpenPathSystem system = system_open_path();

  std::string record(const std::string& name) const { return dir.str("records/" + name); }
  void SetUp() override {
    dir.mkdir("records");
    dir.recording_script("bin/x-terminal-emulator", record("console"));
    dir.recording_script("bin/xdg-open", record("opener"));
  }
};

TEST_F(OpenPathTest, PowerShellInAnyFormOpensAConsoleInTheFilesFolder) {
  const auto file = dir.write("project/src/main.cpp");
  const auto found = dir.write("tools/bin/powershell.exe");
  const std::vector<std::string> names = {"powershell", "PowerShell.EXE", "POWERSHELL",
                                          dir.str("nowhere/PowerShell.exe"), found};
  for (const auto& name : names) {
    ASSERT_TRUE(open_path(file, name, system).has_value()) << name;
    const auto lines = test::wait_for_record(record("console"));
    ASSERT_TRUE(lines) << name;
    // Started without arguments: the working directory carries the folder.
    EXPECT_EQ(*lines, Lines{dir.str("project/src")}) << name;
    std::filesystem::remove(record("console"));
  }

  // The same when the finder finds PowerShell on the path itself.
  dir.write("bin/powershell.exe");
  ASSERT_TRUE(open_path(file, std::string("powershell"), system).has_value());
  const auto lines = test::wait_for_record(record("console"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, Lines{dir.str("project/src")});
}

TEST_F(OpenPathTest, ConsoleFolderFollowsWhatThePathIs) {
  const auto folder = dir.mkdir("project");
  const struct {
    std::string path;
    std::string folder;
  } cases[] = {
      {folder, folder},                                     // an existing folder itself
      {dir.str("project/missing.txt"), folder},             // a missing path's parent
      {"", std::filesystem::current_path().string()},        // no parent: the current directory
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open_powershell_at(c.path, system).has_value()) << c.path;
    const auto lines = test::wait_for_record(record("console"));
    ASSERT_TRUE(lines) << c.path;
    EXPECT_EQ(*lines, Lines{c.folder}) << c.path;
    std::filesystem::remove(record("console"));
  }
}

TEST_F(OpenPathTest, ConsoleStartFailuresCarryTheirPrefix) {
  auto missing_parent = open_path(dir.str("gone/file.txt"), std::string("powershell"), system);
  ASSERT_FALSE(missing_parent);
  EXPECT_EQ(missing_parent.error(), "Failed to start PowerShell: No such file or directory");

  std::filesystem::remove(dir.str("bin/x-terminal-emulator"));
  auto no_terminal = open_powershell_at(dir.str(), system);
  ASSERT_FALSE(no_terminal);
  EXPECT_TRUE(no_terminal.error().starts_with("Failed to start PowerShell: no terminal emulator found"))
      << no_terminal.error();

  system.current_directory = [] { return std::expected<std::filesystem::path, std::string>(std::unexpect, "gone"); };
  auto no_cwd = open_powershell_at("", system);
  ASSERT_FALSE(no_cwd);
  EXPECT_EQ(no_cwd.error(), "Failed to determine current directory: gone");
}

TEST_F(OpenPathTest, NamedProgramReceivesThePathAsOneArgument) {
  dir.recording_script("bin/myeditor", record("editor"));
  const auto file = dir.write("my docs/a b; $(echo x) 'q'.txt");
  ASSERT_TRUE(open_path(file, std::string("myeditor"), system).has_value());
  const auto lines = test::wait_for_record(record("editor"));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[1], "[" + file + "]");

  // The path is not tested: a program is started with a missing one too.
  std::filesystem::remove(record("editor"));
  ASSERT_TRUE(open_path(dir.str("not there"), std::string("myeditor"), system).has_value());
  const auto again = test::wait_for_record(record("editor"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->back(), "[" + dir.str("not there") + "]");
}

TEST_F(OpenPathTest, UnresolvedNameIsHandedOnExactlyAsReceived) {
  // Only a program named with the blanks exists: the finder trims the name
  // and finds nothing, and the name as received then reaches the opener.
  dir.recording_script("bin/ my editor ", record("blanks"));
  const auto file = dir.write("notes.txt");
  ASSERT_TRUE(open_path(file, std::string(" my editor "), system).has_value());
  const auto lines = test::wait_for_record(record("blanks"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->back(), "[" + file + "]");

  auto unknown = open_path(file, std::string("no-such-editor"), system);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Failed to open path: No such file or directory");
}

TEST_F(OpenPathTest, EmptyAppNameIsAProgramNameNotTheDefaultHandler) {
  const auto file = dir.write("notes.txt");
  auto result = open_path(file, std::string(""), system);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to open path: No such file or directory");
}

TEST_F(OpenPathTest, DefaultHandlerOpensExistingPathsOnly) {
  const auto folder = dir.mkdir("with space");
  ASSERT_TRUE(open_path(folder, std::nullopt, system).has_value());
  const auto lines = test::wait_for_record(record("opener"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);
  EXPECT_EQ(lines->back(), "[" + folder + "]");

  auto missing = open_path(dir.str("missing.txt"), std::nullopt, system);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open path: No such file or directory");
}

}  // namespace
}  // namespace qv::shell
