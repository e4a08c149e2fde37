// The application finder: its name variants, command-line and launcher
// parsing, the passes over `where` output, the App Paths stage, and the
// whole search against the real `where` of this system.

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "desktop_test_support.hpp"
#include "shell/os/windows.hpp"

namespace qv::shell::os {
namespace {

using platform::ProgramOutput;
using platform::RegistryHive;
using Strings = std::vector<std::string>;

ProgramOutput printed(std::string out, int code = 0) {
  ProgramOutput o;
  o.exit_code = code;
  o.stdout_bytes = std::move(out);
  return o;
}

// The real file system and environment, with `where` and the registry
// answered from tables, and every call to them counted.
struct RecordedSystem {
  std::map<std::string, std::expected<ProgramOutput, std::string>> where_outputs;
  std::map<std::pair<RegistryHive, std::string>, std::u16string> registry;
  Strings where_calls;
  std::vector<std::pair<RegistryHive, std::string>> registry_calls;

  FinderSystem finder() {
    FinderSystem s = system_finder();
    s.run_where = [this](const std::string& name) -> std::expected<ProgramOutput, std::string> {
      where_calls.push_back(name);
      if (auto it = where_outputs.find(name); it != where_outputs.end()) return it->second;
      ProgramOutput none;
      none.exit_code = 1;
      none.stderr_bytes = "INFO: Could not find files for the given pattern(s).\r\n";
      return none;
    };
    s.registry_default_text = [this](RegistryHive hive, const std::string& key) -> std::optional<std::u16string> {
      registry_calls.emplace_back(hive, key);
      if (auto it = registry.find({hive, key}); it != registry.end()) return it->second;
      return std::nullopt;
    };
    return s;
  }
};

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(AppCandidates, FollowTheNameVariantsInOrder) {
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"code", {"code", "code.exe"}},
      {"Visual Studio Code",
       {"Visual Studio Code", "Visual Studio Code.exe", "visual_studio_code", "visual_studio_code.exe",
        "visualstudiocode", "visualstudiocode.exe"}},
      {"Code.exe", {"Code.exe", "code_exe", "code_exe.exe", "codeexe", "codeexe.exe"}},
      {"Sublime Text",
       {"Sublime Text", "Sublime Text.exe", "sublime_text", "sublime_text.exe", "sublimetext", "sublimetext.exe",
        "subl", "subl.exe"}},
      {"sublime_text", {"sublime_text", "sublime_text.exe", "sublimetext", "sublimetext.exe", "subl", "subl.exe"}},
      // Only separators: no snake or compact form.
      {"+++", {"+++", "+++.exe"}},
      // Non-ASCII letters are separators for the snake form and dropped from
      // the compact form.
      {"Über Édit", {"Über Édit", "Über Édit.exe", "ber_dit", "ber_dit.exe", "berdit", "berdit.exe"}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(app_candidates(name), expected) << name;
}

TEST(AppCandidates, PushTrimsUnquotesAndKeepsTheFirstForm) {
  Strings list;
  push_app_candidate(list, "  \"Code\"  ");
  push_app_candidate(list, "CODE");
  push_app_candidate(list, " \"\" ");
  // Blanks inside the quotes survive the single trimming.
  push_app_candidate(list, "\" a b \"");
  EXPECT_EQ(list, (Strings{"Code", " a b "}));
  EXPECT_TRUE(app_candidates("").empty());
  EXPECT_EQ(snake_app_name("__C++  Builder--"), "c_builder");
  EXPECT_EQ(compact_app_name("Visual Studio-Code 2.0"), "visualstudiocode20");
  EXPECT_EQ(keep_ascii_alnum("Ab-1 é"), "Ab1");
}

TEST(RegistryKeyList, TakesFileNamesEndingInExeWithoutDuplicates) {
  EXPECT_EQ(registry_key_list(app_candidates("Visual Studio Code")),
            (Strings{"Visual Studio Code.exe", "visual_studio_code.exe", "visualstudiocode.exe"}));
  EXPECT_EQ(registry_key_list({"/opt/missing/Tool", "TOOL.EXE", "  ", "other.EXE"}),
            (Strings{"Tool.exe", "other.EXE"}));
}

TEST(ExePathFromCommand, ByFormOfTheCommand) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"("C:\Program Files\App\app.exe" --new-window "%1")", R"(C:\Program Files\App\app.exe)"},
      {R"(  "  C:\x\App.EXE  " rest)", R"(C:\x\App.EXE)"},
      // No ".exe" inside the quotes: read as an unquoted command.
      {R"("C:\x\app" y.exe z)", R"(C:\x\app" y.exe)"},
      // No closing quote.
      {R"("C:\x\app.exe -n)", R"(C:\x\app.exe)"},
      {R"(C:\x\APP.EXE /a /b)", R"(C:\x\APP.EXE)"},
      {R"(C:\x\app --flag)", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(exe_path_from_command(command), expected) << command;
}

TEST(ExpandEnvVars, ReplacesSetNamesOnlyAndNeverRescans) {
  test::ScopedEnv a("QV_T_A", "alpha");
  test::ScopedEnv b("QV_T_B", "%QV_T_A%");
  test::ScopedEnv bad("QV_T_BAD", "\xff\xfe");
  test::ScopedEnv unset("QV_T_UNSET", std::nullopt);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%%", "%"},
      {"%QV_T_UNSET%\\x", "%QV_T_UNSET%\\x"},
      {"50% done", "50% done"},
      {"%QV_T_A%\\bin", "alpha\\bin"},
      {"a%QV_T_A%b%%c", "aalphab%c"},
      {"%QV_T_B%", "%QV_T_A%"},
      {"%QV_T_BAD%", "%QV_T_BAD%"},
      {"%QV_T_UNSET%QV_T_A%", "%QV_T_UNSET%QV_T_A%"},
      {"%=%", "%=%"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expand_env_vars(text), expected) << text;
}

TEST(CollectWhereOutputPaths, SplitsTrimsAndDropsBlankLines) {
  EXPECT_EQ(collect_where_output_paths("C:\\a\\code.cmd\r\n\r\n  C:\\b\\Code.exe  \n\nlast"),
            (Strings{"C:\\a\\code.cmd", "C:\\b\\Code.exe", "last"}));
  EXPECT_EQ(collect_where_output_paths("bad\xff\n"), (Strings{"bad\xEF\xBF\xBD"}));
  EXPECT_TRUE(collect_where_output_paths(" \r\n\n").empty());
}

class LauncherTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  FinderSystem system = system_finder();
};

TEST_F(LauncherTest, Dp0PathIsAppliedToTheLaunchersFolder) {
  const auto app = dir.write("App.exe");
  const auto launcher = dir.write("bin/code.cmd",
                                  "@ECHO off\r\nSETLOCAL\r\n\"%~dp0..\\Missing.exe\" %*\r\n"
                                  "\"%~DP0.\\\\..\\App.exe\" \"%~dp0..\\resources\\cli.js\" %*\r\n");
  EXPECT_EQ(resolve_cmd_shim(launcher, system), app);
}

TEST_F(LauncherTest, EnvironmentPathsAreExpandedAndMissingOnesSkipped) {
  const auto tool = dir.write("tools/tool.exe");
  test::ScopedEnv root("QV_T_ROOT", dir.str());
  const auto launcher = dir.write("run.bat", "\"%QV_T_ROOT%/nothing.exe\" && \"%QV_T_ROOT%/tools/tool.exe\" %*\n");
  EXPECT_EQ(resolve_cmd_shim(launcher, system), tool);
  // A launcher that names nothing existing, and one that cannot be read.
  EXPECT_EQ(resolve_cmd_shim(dir.write("none.cmd", "node.exe cli.js\n"), system), std::nullopt);
  EXPECT_EQ(resolve_cmd_shim(dir.str("absent.cmd"), system), std::nullopt);
  EXPECT_EQ(resolve_cmd_shim(dir.mkdir("folder.cmd"), system), std::nullopt);
}

class WherePassTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  RecordedSystem recorded;
};

TEST_F(WherePassTest, ExecutableBeatsAnEarlierLauncher) {
  recorded.where_outputs["code"] = printed(dir.str("bin/code.cmd") + "\r\n" + dir.str("app/Code.exe") + "\r\n");
  EXPECT_EQ(find_app_executable("code", recorded.finder()), dir.str("app/Code.exe"));
  EXPECT_EQ(recorded.where_calls, Strings{"code"});
  EXPECT_TRUE(recorded.registry_calls.empty());
}

TEST_F(WherePassTest, NameWithoutExtensionUsesTheLauncherBesideIt) {
  const auto app = dir.write("app/Code.exe");
  dir.write("bin/code", "#!/bin/sh\n");
  dir.write("bin/code.cmd", "@\"%~dp0..\\app\\Code.exe\" %*\r\n");
  recorded.where_outputs["code"] = printed(dir.str("bin/code") + "\n");
  EXPECT_EQ(find_app_executable("code", recorded.finder()), app);
}

TEST_F(WherePassTest, NearbyExecutableWithAMatchingCompactName) {
  const auto exe = dir.write("My Tool/My-Tool.exe");
  dir.write("My Tool/helper.exe");
  dir.write("My Tool/bin/mytool", "");
  recorded.where_outputs["mytool"] = printed(dir.str("My Tool/bin/mytool") + "\n");
  EXPECT_EQ(find_app_executable("mytool", recorded.finder()), exe);
}

TEST_F(WherePassTest, ExecutableWithEmptyCompactStemMatchesAnyName) {
  const auto exe = dir.write("pkg/-.exe");
  recorded.where_outputs["code"] = printed(dir.write("pkg/bin/code") + "\n");
  EXPECT_EQ(find_app_executable("code", recorded.finder()), exe);
}

TEST_F(WherePassTest, FirstLineWhenNothingMatchesAndNoLaterCandidate) {
  dir.write("pkg/unrelated.exe");
  const auto first = dir.write("pkg/bin/readme.txt");
  recorded.where_outputs["code"] = printed(first + "\n" + dir.str("pkg/bin/other") + "\n");
  recorded.where_outputs["code.exe"] = printed(dir.str("never.exe") + "\n");
  EXPECT_EQ(find_app_executable("code", recorded.finder()), first);
  EXPECT_EQ(recorded.where_calls, Strings{"code"});

  // With an empty compact name the nearby search is skipped altogether,
  // even when an executable stands beside the found file.
  dir.write("odd/-.exe");
  const auto plus = dir.write("odd/+++");
  recorded.where_outputs["+++"] = printed(plus + "\n");
  EXPECT_EQ(find_app_executable("+++", recorded.finder()), plus);
}

TEST_F(WherePassTest, FailedOrSilentRunsMoveOnToTheNextCandidate) {
  recorded.where_outputs["Visual Studio Code"] = std::unexpected(std::string("cannot start"));
  recorded.where_outputs["Visual Studio Code.exe"] = printed("C:\\ignored.exe\n", 1);
  recorded.where_outputs["visual_studio_code"] = printed(" \r\n");
  recorded.where_outputs["visual_studio_code.exe"] = printed(dir.str("Code.exe") + "\n");
  EXPECT_EQ(find_app_executable("Visual Studio Code", recorded.finder()), dir.str("Code.exe"));
  EXPECT_EQ(recorded.where_calls.size(), 4u);
}

TEST_F(WherePassTest, EmptyAndQuoteOnlyNamesStartNoProcess) {
  for (const char* name : {"", "   ", "\"\"", " \" \u00a0\" ", "\t\"\"\"\n"}) {
    EXPECT_EQ(find_app_executable(name, recorded.finder()), std::nullopt) << name;
  }
  EXPECT_TRUE(recorded.where_calls.empty());
  EXPECT_TRUE(recorded.registry_calls.empty());
}

TEST_F(WherePassTest, ExistingAbsolutePathIsReturnedEvenForAFolder) {
  const auto folder = dir.mkdir("Some App");
  EXPECT_EQ(find_app_executable("  \"" + folder + "\" ", recorded.finder()), folder);
  EXPECT_TRUE(recorded.where_calls.empty());

  // A missing absolute path is searched like any name; its file name is
  // the first registry key.
  EXPECT_EQ(find_app_executable(dir.str("gone/Tool"), recorded.finder()), std::nullopt);
  ASSERT_FALSE(recorded.registry_calls.empty());
  EXPECT_EQ(recorded.registry_calls.front().second, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tool.exe");
}

TEST_F(WherePassTest, AppPathsAreAskedPerKeyAcrossTheThreeLocations) {
  const auto code = dir.write("VS Code/Code.exe");
  test::ScopedEnv root("QV_T_ROOT", dir.str());
  const std::string prefix = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  const std::string wow = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  // Present but unusable at the first two locations; found at the third.
  recorded.registry[{RegistryHive::CurrentUser, prefix + "visualstudiocode.exe"}] = u16("no executable here");
  recorded.registry[{RegistryHive::LocalMachine, prefix + "visualstudiocode.exe"}] = u16("  \t");
  recorded.registry[{RegistryHive::LocalMachine, wow + "visualstudiocode.exe"}] =
      u16("\"%QV_T_ROOT%/VS Code/Code.exe\" --reuse") + u'\0' + u16("junk after NUL");

  EXPECT_EQ(find_app_executable("Visual Studio Code", recorded.finder()), code);
  EXPECT_EQ(recorded.where_calls.size(), 6u);
  const std::vector<std::pair<RegistryHive, std::string>> expected = {
      {RegistryHive::CurrentUser, prefix + "Visual Studio Code.exe"},
      {RegistryHive::LocalMachine, prefix + "Visual Studio Code.exe"},
      {RegistryHive::LocalMachine, wow + "Visual Studio Code.exe"},
      {RegistryHive::CurrentUser, prefix + "visual_studio_code.exe"},
      {RegistryHive::LocalMachine, prefix + "visual_studio_code.exe"},
      {RegistryHive::LocalMachine, wow + "visual_studio_code.exe"},
      {RegistryHive::CurrentUser, prefix + "visualstudiocode.exe"},
      {RegistryHive::LocalMachine, prefix + "visualstudiocode.exe"},
      {RegistryHive::LocalMachine, wow + "visualstudiocode.exe"},
  };
  EXPECT_EQ(recorded.registry_calls, expected);
}

TEST_F(WherePassTest, AppPathsValueNamingAMissingFileFindsNothing) {
  // An unpaired surrogate decodes to U+FFFD rather than failing the read.
  recorded.registry[{RegistryHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\code.exe"}] =
      std::u16string(u"C:\\x\xD800y\\code.exe");
  EXPECT_EQ(find_app_executable("code", recorded.finder()), std::nullopt);
  EXPECT_EQ(recorded.registry_calls.size(), 3u);
}

// The whole search against this system's own `where`, which reads PATH and
// PATHEXT like Windows' `where`.
class RealWhereTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv path{"PATH", dir.str("bin")};
  test::ScopedEnv pathext{"PATHEXT", ".EXE;.CMD;.BAT"};
};

TEST_F(RealWhereTest, FindsLaunchersAndExecutablesOnThePath) {
  const auto app = dir.write("App.exe");
  dir.write("bin/code.cmd", "@\"%~dp0..\\App.exe\" %*\r\n");
  dir.write("bin/visualstudiocode.exe");
  EXPECT_EQ(find_app_executable("code"), app);
  EXPECT_TRUE(check_app_exists("\"code\""));
  EXPECT_EQ(resolve_app_path("Visual Studio Code"), dir.str("bin/visualstudiocode.exe"));
  EXPECT_EQ(resolve_app_path("nothing-like-this"), std::nullopt);
  EXPECT_FALSE(check_app_exists(""));
}

}  // namespace
}  // namespace qv::shell::os
