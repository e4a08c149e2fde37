/*
 * Gives the server tests a recording log subscriber, throwaway folders, a windowless application
 * handle and a search for processes by their environment. Logged events go into one vector guarded
 * by a mutex, and a condition variable wakes the tests waiting on it; other conditions and process
 * counts are polled every 10 ms. The environment helpers change the whole test process, so build
 * TempHome before calling set_env for a variable with one of the prefixes it clears.
 */
#include "test_support.hpp"

#include <unistd.h>

extern char** environ;

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "framework/app_core.hpp"
#include "framework/events.hpp"
#include "shell/types.hpp"

namespace qv::test {

std::string LoggedEvent::field(const std::string& name) const {
  for (const auto& f : fields)
    if (f.name == name) return f.value;
  return "<absent>";
}

CaptureLog& CaptureLog::get() {
  // The first call creates the recorder and installs it as global subscriber; later calls return
  // the same object. Events logged before that first call are not in the record, so call get()
  // before the code under test runs.
  static std::shared_ptr<CaptureLog> instance = [] {
    auto capture = std::make_shared<CaptureLog>();
    log::set_global_subscriber(capture);
    return capture;
  }();
  return *instance;
}

void CaptureLog::on_event(const log::Event& event) {
  // The entry owns copies of the texts because it stays in the record after this call returns. It
  // is built before locking, so the mutex is held just for the append.
  LoggedEvent copy{event.level, std::string(event.target), std::string(event.message),
                   std::vector<log::Field>(event.fields), event.spans};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(copy));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  changed_.notify_all();
}

void CaptureLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<LoggedEvent> CaptureLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Events already recorded count too, so call clear() first when just new ones matter. `done` runs
// with mutex_ held: it must use the vector it is given, since calling events() or clear(), or
// logging, would lock the mutex a second time.
bool CaptureLog::wait_until(const std::function<bool(const std::vector<LoggedEvent>&)>& done,
                            std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

bool CaptureLog::wait_for(const std::string& message, std::chrono::milliseconds limit) {
  return wait_until(
      [&](const std::vector<LoggedEvent>& events) {
        for (const auto& e : events)
          if (e.message == message) return true;
        return false;
      },
      limit);
}

std::vector<LoggedEvent> CaptureLog::with_message(const std::string& message) const {
  std::vector<LoggedEvent> out;
  // events() returns a copy, so the search runs without the lock and logging can go on meanwhile.
  for (const auto& e : events())
    if (e.message == message) out.push_back(e);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-server-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so `pattern` holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters in a destructor; a
  // folder that can't be removed is left behind.
  std::filesystem::remove_all(path, ec);
}

TempHome::TempHome() {
  // Settings of the stand-in server from an earlier test in this process
  // must not leak into this one.
  std::vector<std::string> stale;
  // Names are gathered first and unset afterwards, because unsetenv changes the array this loop
  // walks. "STANDIN_X=1" is stored as "STANDIN_X", the part before the first '='.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.starts_with("STANDIN_") || entry.starts_with("QUORVEL_")) stale.push_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : stale) ::unsetenv(name.c_str());
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(data());
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data().c_str(), 1);
}

framework::AppHandle make_app() {
  auto core = std::make_shared<framework::AppCore>();
  core->context.product_name = "Quorvel Go";
  core->context.version = "4.2.1";
  core->context.identifier = "com.quorvel.go";
  framework::AppHandle app(core);
  framework::TypedEvents events;
  events.event<shell::LoadingWindowComplete>("loading-window-complete");
  events.event<shell::SqliteMigrationProgress>("sqlite-migration-progress");
  app.manage(std::make_shared<framework::TypedEvents>(std::move(events)));
  return app;
}

// The condition is checked before the clock, so it runs at least once even with a limit of zero. A
// slow condition can overrun the limit, as the deadline is looked at only between checks.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::filesystem::path stand_in_path() { return QV_STAND_IN_PATH; }

std::vector<int> processes_with_env(const std::string& marker) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // This shows the environment a process was started with. A later set_env therefore doesn't
    // make the test process match itself, while children started afterwards do. A file that can't
    // be read gives an empty text and no match.
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string env = text.str();
    std::size_t start = 0;
    while (start < env.size()) {
      const std::size_t end = env.find('\0', start);
      // Entries are separated by NUL and must match whole. In "A=1\0B=2\0" the second entry starts
      // at 4 and ends at 7, so "B=2" matches and "B=" does not.
      if (env.compare(start, (end == std::string::npos ? env.size() : end) - start, marker) == 0) {
        found.push_back(std::stoi(name));
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return found;
}

bool wait_no_processes_with_env(const std::string& marker, std::chrono::milliseconds limit) {
  return wait_at_most_processes_with_env(marker, 0, limit);
}

bool wait_at_most_processes_with_env(const std::string& marker, std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (processes_with_env(marker).size() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last count after the deadline catches processes that ended during the final sleep.
  return processes_with_env(marker).size() <= count;
}

void set_env(const std::string& assignment) {
  // Splits at the first '=', so "A=b=c" sets A to "b=c".
  const auto eq = assignment.find('=');
  ::setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
}

std::string unique_marker() {
  std::random_device rd;
  return "QV_TEST_MARKER=" + std::to_string(rd()) + std::to_string(rd());
}

}  // namespace qv::test
