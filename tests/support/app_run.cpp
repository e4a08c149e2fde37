/*
 * Starts the application in a home folder of its own and watches it from outside, through its log
 * file and the X server. Constructing an AppRun creates the data folder, start() launches the
 * process, and stop() and the log functions follow from there. The window functions share no state
 * with AppRun and work from a process id or window id alone.
 */
#include "support/app_run.hpp"

#include <csignal>
#include <cstdio>
#include <sstream>

#include "platform/run_program.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xlib.h>

namespace qv::test {

namespace fs = std::filesystem;

std::vector<ShownWindow> windows_of(pid_t pid) {
  std::vector<ShownWindow> found;
  const auto tree = platform::run_program("xwininfo", {"-root", "-tree"});
  if (!tree) return found;
  std::istringstream lines(tree->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    // A window's line: `0x1234 "title": ("name" "class")  800x600+0+0  +0+0`.
    const auto id_at = line.find("0x");
    if (id_at == std::string::npos) continue;
    const std::string id = line.substr(id_at, line.find(' ', id_at) - id_at);
    WindowSize size;
    bool parsed = false;
    // A title may hold spaces and digits, so the size is sought after the last ')'. There the
    // first word is like 800x600+0+0, which gives 800 and 600.
    std::istringstream words(line.substr(line.find(')') == std::string::npos ? id_at : line.rfind(')') + 1));
    for (std::string word; words >> word && !parsed;)
      parsed = std::sscanf(word.c_str(), "%dx%d+", &size.width, &size.height) == 2;
    if (!parsed) continue;
    const auto owner = platform::run_program("xprop", {"-id", id, "_NET_WM_PID"});
    // The "= " and the newline enclose the number, so pid 12 matches neither 123 nor 312.
    if (owner && owner->stdout_bytes.find("= " + std::to_string(pid) + "\n") != std::string::npos)
      found.push_back({std::stoul(id, nullptr, 16), size});
  }
  return found;
}

bool move_window(unsigned long id, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XMoveWindow(display, id, x, y);
  // XMoveWindow only queues the request; this waits until the server has handled it.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

AppRun::AppRun(const std::string& exe, Env env, std::vector<std::string> args)
    : exe_(exe), env_(std::move(env)), args_(std::move(args)) {
  fs::create_directories(data_home());
}

void AppRun::start() {
  Env env{{"HOME", home().string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CONFIG_HOME", (home() / "config").string()},
          {"QUORVEL_LOG", std::nullopt},
          {"QUORVEL_PORT", std::nullopt},
          // The main page checks the release feed at start. A test never
          // reaches out of the machine: every non-loopback request goes to a
          // proxy address where nothing listens, and fails at once.
          {"https_proxy", "http://127.0.0.1:9"},
          {"HTTPS_PROXY", "http://127.0.0.1:9"},
          {"all_proxy", "http://127.0.0.1:9"}};
  env.insert(env.end(), env_.begin(), env_.end());
  process_ = std::make_unique<TestProcess>(exe_, args_, env, home());
}

std::string AppRun::log_text() {
  // The path is kept once found. Until then each call searches again, and a folder that does not
  // exist yet gives empty text through `ec`, not an exception, so polling can begin early.
  if (log_.empty()) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_home() / "com.quorvel.go" / "logs", ec))
      if (e.path().filename().string().starts_with("quorvel-desktop_")) log_ = e.path();
  }
  return log_.empty() ? std::string() : read_file(log_);
}

bool AppRun::wait_for_log(const std::string& text, std::chrono::milliseconds bound) {
  return eventually([&] { return log_text().find(text) != std::string::npos; }, bound);
}

std::optional<ExitStatus> AppRun::stop() {
  // Needs an earlier start(), as process_ is null until then.
  process_->send(SIGTERM);
  return process_->wait_for_exit(std::chrono::seconds(30));
}

}  // namespace qv::test
