#pragma once
// The asynchronous runtime: one Asio io_context served by a pool of worker
// threads, on which the shell's tasks (C++20 coroutines) run.

#include <asio.hpp>
#include <functional>
#include <thread>
#include <vector>

namespace qv::async {

class Runtime {
 public:
  // The process-wide runtime; its workers start on first use.
  static Runtime& global();

  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

// Runs `task` on the global runtime, detached: nobody awaits it and an
// exception escaping it is swallowed at the task's edge.
template <class Awaitable>
void spawn(Awaitable&& task) {
  asio::co_spawn(Runtime::global().executor(), std::forward<Awaitable>(task), asio::detached);
}

// Runs a plain function on one of the runtime's workers.
void post(std::function<void()> fn);

}  // namespace qv::async
