// The stand-in `where` and `wslpath` programs, run for real: their output
// and exit codes are the contract that the finder and the WSL conversion
// read.

#include <gtest/gtest.h>

#include "desktop_test_support.hpp"
#include "platform/run_program.hpp"
#include "platform/where.hpp"
#include "platform/wsl.hpp"

namespace qv::platform {
namespace {

TEST(StandInWhere, PrintsEveryMatchOnThePathInOrder) {
  test::TempDir dir;
  // The folder "missing" is never created. Exit code 0 and the expected output show that such an
  // entry is skipped without ending the search.
  test::ScopedEnv path("PATH", dir.str("a") + ":" + dir.str("missing") + ":" + dir.str("b"));
  test::ScopedEnv pathext("PATHEXT", ".EXE;.CMD");
  dir.write("a/code");
  dir.write("a/code.cmd");
  dir.write("b/code.EXE");
  dir.mkdir("b/code.exe");  // a folder is no match

  const auto found = run_where("code");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exit_code, 0);
  // Within one folder the bare name comes before the name with an extension, and extensions match
  // in either case: .CMD finds code.cmd.
  EXPECT_EQ(found->stdout_bytes, dir.str("a/code") + "\n" + dir.str("a/code.cmd") + "\n" + dir.str("b/code.EXE") + "\n");

  // A miss is still a completed run, so the result holds a value, with exit code 1 and no output.
  for (const std::string name : {"nothing", "", "a/code"}) {
    const auto none = run_where(name);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->exit_code, 1) << name;
    EXPECT_EQ(none->stdout_bytes, "") << name;
  }

  // A name holding "/" is a path, tested directly.
  const auto direct = run_where(dir.str("a/code"));
  ASSERT_TRUE(direct);
  // Extensions are tried on a direct path too; b/code.EXE stays out because PATH is not searched.
  EXPECT_EQ(direct->stdout_bytes, dir.str("a/code") + "\n" + dir.str("a/code.cmd") + "\n");
}

TEST(StandInWslpath, ConvertsDrivePathsBothWaysAndRefusesTheRest) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  } cases[] = {
      {{"-u", "C:\\Users\\a b\\x"}, 0, "/mnt/c/Users/a b/x\n"},
      {{"-u", "d:/data"}, 0, "/mnt/d/data\n"},
      {{"-u", "C:"}, 0, "/mnt/c\n"},
      {{"-u", "\\\\wsl.localhost\\Debian\\home\\u"}, 0, "/home/u\n"},
      {{"-u", "\\\\wsl$\\Debian"}, 0, "/\n"},
      {{"-u", "/already/linux"}, 0, "/already/linux\n"},
      {{"-u", "rel\\dir"}, 0, "rel/dir\n"},
      {{"-w", "/mnt/c/Users/a b"}, 0, "C:\\Users\\a b\n"},
      {{"-w", "/mnt/e"}, 0, "E:\\\n"},
      {{"-m", "/mnt/c/x/y"}, 0, "C:/x/y\n"},
      {{"-w", "rel/dir"}, 0, "rel\\dir\n"},
      {{"-u", "\\\\server\\share\\x"}, 1, ""},
      {{"-u", "C:relative"}, 1, ""},
      {{"-w", "/home/u"}, 1, ""},
      {{"-w", "/mntx/c"}, 1, ""},
      {{"-u", ""}, 1, ""},
      {{"-u"}, 1, ""},
      {{"-q", "C:\\x"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-e", "wslpath"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = run_wsl(args);
    ASSERT_TRUE(run);
    const std::string label = c.args.back();
    EXPECT_EQ(run->exit_code, c.exit_code) << label;
    EXPECT_EQ(run->stdout_bytes, c.out) << label;
    // Standard error must be empty exactly when the exit code is 0, so each refusal has to print a
    // message.
    EXPECT_EQ(run->stderr_bytes.empty(), c.exit_code == 0) << label;
  }

  // -a makes a relative path absolute against the working directory.
  test::TempDir dir;
  ProgramOptions in_dir;
  in_dir.working_dir = dir.path();
  // Element 0 is the program to start; running it directly lets the options set the child's
  // working directory without changing the test's own.
  const auto mounted = run_program(wsl_command_line({"-e", "wslpath"})[0], {"-a", "-u", "sub\\f"}, in_dir);
  ASSERT_TRUE(mounted);
  EXPECT_EQ(mounted->stdout_bytes, dir.str("sub/f") + "\n");
}

}  // namespace
}  // namespace qv::platform
