#pragma once
// The main-thread event loop behind the application, one per process. Every
// piece of window work runs on it; other threads hand it closures with post.
// Backends live in sibling folders (gtk/).

#include <functional>
#include <memory>

namespace qv::framework {

using MainTask = std::move_only_function<void()>;

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs until quit is called; returns the exit code given to quit.
  virtual int run() = 0;
  // Queues `task` to run on the loop's thread; false when the loop is gone.
  virtual bool post(MainTask task) = 0;
  // Ends run() with `code`; callable from any thread.
  virtual void quit(int code) = 0;
  virtual bool on_loop_thread() const = 0;
  // Calls `handler` on the loop thread when the process receives SIGINT or
  // SIGTERM.
  virtual void on_termination_signal(std::function<void()> handler) = 0;
};

// The backend compiled into this build.
std::unique_ptr<EventLoop> make_event_loop();

}  // namespace qv::framework
