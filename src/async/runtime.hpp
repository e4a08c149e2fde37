#pragma once
// The asynchronous runtime: one Asio io_context served by a pool of worker
// threads, on which the shell's tasks (C++20 coroutines) run.

#include <asio.hpp>
#include <functional>
#include <thread>
#include <type_traits>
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
  std::thread first_;
  std::thread starter_;
  // Written by the starter alone, read after it has ended.
  std::vector<std::thread> others_;
};

// Starts `task` on `executor` from a handler posted there. Asio's own
// co_spawn runs a task at once, up to its first suspension, when it is called
// on a thread that already serves the executor; a task that is spawned is
// never run by its spawner, so the spawner goes on at once.
template <class Executor, class Awaitable, class Token>
void co_spawn_posted(const Executor& executor, Awaitable task, Token token) {
  asio::post(executor, [executor, task = std::move(task), token = std::move(token)]() mutable {
    asio::co_spawn(executor, std::move(task), std::move(token));
  });
}

// Runs `task` on the global runtime, detached: nobody awaits it and an
// exception escaping it is swallowed at the task's edge.
template <class Awaitable>
void spawn(Awaitable&& task) {
  co_spawn_posted(Runtime::global().executor(), std::decay_t<Awaitable>(std::forward<Awaitable>(task)), asio::detached);
}

// Runs a plain function on one of the runtime's workers.
void post(std::function<void()> fn);

}  // namespace qv::async
