#pragma once
// The real executable started the way a user starts it, in a home of its
// own, with its log file and output at hand.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/test_process.hpp"

namespace qv::test {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct ShownWindow {
  unsigned long id = 0;  // the X window
  WindowSize size;
};

// The windows on the display that belong to process `pid` (other tests may
// show windows on the same display). Includes the toolkit's small helper
// windows, which are never shown.
std::vector<ShownWindow> windows_of(pid_t pid);

// Moves a window of any process, as a window manager would (the test display
// has none); its owner hears of it as a move. False without a display.
bool move_window(unsigned long id, int x, int y);

class AppRun {
 public:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // `env` comes on top of the home's HOME/XDG variables.
  AppRun(const std::string& exe, Env env, std::vector<std::string> args = {});

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_home() const { return home() / "data"; }
  TestProcess& process() { return *process_; }

  // Starts the executable; separate from the constructor so that a test can
  // prepare files in the home first.
  void start();
  std::string log_text();
  // Waits up to `bound` for `text` in the log file.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Ends the run with SIGTERM and waits for it.
  std::optional<ExitStatus> stop();

 private:
  TempDir home_;
  std::string exe_;
  Env env_;
  std::vector<std::string> args_;
  std::unique_ptr<TestProcess> process_;
  std::filesystem::path log_;
};

}  // namespace qv::test
