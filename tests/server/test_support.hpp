#pragma once
// Shared helpers of the server tests: a log subscriber that records every
// event, an application handle without windows, temporary folders, and a
// way to run a task on the runtime and wait for it.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "framework/app.hpp"
#include "logging/log.hpp"

namespace qv::test {

struct LoggedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<log::Field> fields;
  std::vector<std::string> spans;

  std::string field(const std::string& name) const;
};

// Records every event at every level. Installed once per test binary.
class CaptureLog : public log::Subscriber {
 public:
  static CaptureLog& get();

  bool enabled(log::Level, std::string_view) const override { return true; }
  void on_event(const log::Event& event) override;

  void clear();
  std::vector<LoggedEvent> events() const;
  // Waits until an event with `message` has been logged; false after `limit`.
  bool wait_for(const std::string& message, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_until(const std::function<bool(const std::vector<LoggedEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<LoggedEvent> with_message(const std::string& message) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LoggedEvent> events_;
};

// A temporary folder, removed again at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

// Points HOME and XDG_DATA_HOME into a fresh temporary folder for the test,
// restoring nothing: every test runs in a process of its own under ctest.
struct TempHome {
  TempHome();
  TempDir dir;
  std::filesystem::path home() const { return dir.path / "home"; }
  std::filesystem::path data() const { return dir.path / "data"; }
};

// An application without an event loop: managed state, events and the
// context, which is all the server code uses. The typed-event registry is
// mounted as the set-up hook mounts it.
framework::AppHandle make_app();

// Runs `task` on the global runtime and waits for its result.
template <class T>
T run_sync(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto future = asio::co_spawn(async::Runtime::global().executor(), std::move(task), asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  return future.get();
}

// Polls `condition` every 10 ms; false when it is still false after `limit`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The stand-in server built by this tree.
std::filesystem::path stand_in_path();

// Processes (other than zombies) whose environment holds `marker`.
std::vector<int> processes_with_env(const std::string& marker);
// Waits until no such process is left; false after `limit`.
bool wait_no_processes_with_env(const std::string& marker, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Waits until at most `count` such processes are left.
bool wait_at_most_processes_with_env(const std::string& marker, std::size_t count,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5));
// A fresh NAME=value text, unique to this test.
std::string unique_marker();
// Sets a NAME=value text in this process's environment, which children
// inherit.
void set_env(const std::string& assignment);

}  // namespace qv::test
