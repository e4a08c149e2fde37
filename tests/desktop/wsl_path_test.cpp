// WSL path conversion through `wsl`: the home completion of "~", the option
// per mode, and the answers for each kind of failure. The real runs go
// through this system's `wsl` mapping (its own sh and the stand-in
// `wslpath`); the failures that it cannot produce come from recorded runs.

#include <gtest/gtest.h>

#include <deque>

#include "desktop_test_support.hpp"
#include "shell/wsl_path.hpp"

namespace qv::shell {
namespace {

using platform::ProgramOutput;
using Args = std::vector<std::string>;
using WslRun = std::expected<ProgramOutput, std::string>;

const Args kHomeLookup = {"-e", "sh", "-c", "printf '%s' \"$HOME\""};

ProgramOutput finished(int code, std::string out, std::string err = "") {
  ProgramOutput o;
  o.exit_code = code;
  o.stdout_bytes = std::move(out);
  o.stderr_bytes = std::move(err);
  return o;
}

// Records every `wsl` call; answers from `answers` in order, or runs the
// real `wsl` when none is left.
struct RecordingWsl {
  std::vector<Args> calls;
  std::deque<WslRun> answers;
  WslSystem system() {
    return WslSystem{.run_wsl = [this](const Args& args) -> WslRun {
      calls.push_back(args);
      if (answers.empty()) return system_wsl().run_wsl(args);
      WslRun next = answers.front();
      answers.pop_front();
      return next;
    }};
  }
};

TEST(WslPath, HomeCompletionAndConversionThroughRealWsl) {
  test::ScopedEnv home("HOME", "/mnt/c/Users/alice");
  const struct {
    std::string path;
    WslConversion conversion;
    std::string expected;
  } cases[] = {
      {"~", WslConversion::ToWindows, "C:\\Users\\alice"},
      {"~/src", WslConversion::ToWindows, "C:\\Users\\alice\\src"},
      // A name behind the tilde is appended to the current user's home.
      {"~alice/src", WslConversion::ToWindows, "C:\\Users\\alicealice\\src"},
      {"~", WslConversion::ToLinux, "/mnt/c/Users/alice"},
      {"C:\\Users\\bob\\My Files", WslConversion::ToLinux, "/mnt/c/Users/bob/My Files"},
      {"/mnt/d/work", WslConversion::ToWindows, "D:\\work"},
  };
  for (const auto& c : cases) {
    RecordingWsl wsl;
    const auto result = wsl_path(c.path, c.conversion, wsl.system());
    ASSERT_TRUE(result) << c.path << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.path;
    // The home lookup runs for every path that begins with "~", whatever
    // the mode, and only for those.
    const bool tilde = c.path.starts_with('~');
    ASSERT_EQ(wsl.calls.size(), tilde ? 2u : 1u) << c.path;
    if (tilde) {
      EXPECT_EQ(wsl.calls[0], kHomeLookup);
    }
    EXPECT_EQ(wsl.calls.back()[2], c.conversion == WslConversion::ToWindows ? "-w" : "-u");
  }
}

TEST(WslPath, PathsNotStartingWithTildeArePassedUntouched) {
  test::ScopedEnv home("HOME", "/mnt/c/Users/alice");
  for (const std::string path : {" ~/x", "a~b", "./~"}) {
    RecordingWsl wsl;
    ASSERT_TRUE(wsl_path(path, WslConversion::ToLinux, wsl.system()));
    ASSERT_EQ(wsl.calls.size(), 1u);
    EXPECT_EQ(wsl.calls[0], (Args{"-e", "wslpath", "-u", path}));
  }

  // An empty path goes to wslpath as an empty argument, whose refusal on
  // standard error becomes the answer.
  RecordingWsl wsl;
  const auto empty = wsl_path("", WslConversion::ToLinux, wsl.system());
  ASSERT_EQ(wsl.calls.size(), 1u);
  EXPECT_EQ(wsl.calls[0], (Args{"-e", "wslpath", "-u", ""}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "wslpath: an empty path cannot be converted");

  const auto outside = wsl_path("/home/alice", WslConversion::ToWindows);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "wslpath: /home/alice: Result not representable");
}

TEST(WslPath, AnswersForEachFailureAndForEmptyOutput) {
  ProgramOutput killed;
  killed.signal = 9;
  const struct {
    std::string path;
    std::vector<WslRun> answers;
    std::expected<std::string, std::string> expected;
    std::size_t calls;
  } cases[] = {
      {"~/x", {std::unexpected(std::string("No such file or directory"))},
       std::unexpected(std::string("Failed to get WSL home: No such file or directory")), 1},
      {"~/x", {finished(1, "/home/u")}, std::unexpected(std::string("Failed to get WSL home directory")), 1},
      {"C:\\x", {std::unexpected(std::string("Permission denied"))},
       std::unexpected(std::string("Failed to run wslpath: Permission denied")), 1},
      {"C:\\x", {finished(1, "", " \r\n")}, std::unexpected(std::string("wslpath failed")), 1},
      {"C:\\x", {killed}, std::unexpected(std::string("wslpath failed")), 1},
      {"C:\\x", {finished(2, "ignored", "\twslpath: C:\\x: bad\r\n")},
       std::unexpected(std::string("wslpath: C:\\x: bad")), 1},
      {"C:\\x", {finished(0, "")}, std::string(""), 1},
      {"~/x", {finished(0, "/home/u\r\n"), finished(0, " /home/u/x\n")}, std::string("/home/u/x"), 2},
  };
  for (const auto& c : cases) {
    RecordingWsl wsl;
    wsl.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(wsl_path(c.path, WslConversion::ToLinux, wsl.system()), c.expected) << c.path;
    EXPECT_EQ(wsl.calls.size(), c.calls);
    // The trimmed home and the rest of the path, with nothing in between.
    if (c.calls == 2) {
      EXPECT_EQ(wsl.calls[1], (Args{"-e", "wslpath", "-u", "/home/u/x"}));
    }
  }
}

}  // namespace
}  // namespace qv::shell
