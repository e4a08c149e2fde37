#pragma once
// Tasks with a handle: spawn a coroutine on the runtime and keep a handle
// that can await its outcome (any number of times, from any number of
// tasks: the handle is copyable and shared), await it with a time limit, or
// cancel the task. Dropping every handle does not stop the task.
//
// A task's outcome is its value, or a text when it failed: it was cancelled
// ("task was cancelled") or ended with an exception ("task panicked: ...").
// Exceptions never leave the task.

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "async/latch.hpp"
#include "async/runtime.hpp"

namespace qv::async {

// Stands for "no value" where a type is needed (the outcome of a void task).
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <class T>
using TaskOutcome = std::expected<T, std::string>;

namespace detail {
template <class T>
struct TaskState {
  explicit TaskState(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), done(executor) {}
  asio::strand<asio::any_io_executor> strand;
  // Touched only on the strand, where the task runs.
  asio::cancellation_signal cancel;
  Latch done;
  std::mutex mutex;
  std::optional<TaskOutcome<T>> outcome;

  void finish(TaskOutcome<T> result) {
    {
      std::lock_guard lock(mutex);
      outcome = std::move(result);
    }
    done.set();
  }
};

inline std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return "task was cancelled";
    return std::string("task panicked: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

template <class T, class Body>
asio::awaitable<void> run_task(Body body, std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_same_v<T, Unit>) {
      co_await std::move(body);
      state->finish(Unit{});
    } else {
      state->finish(co_await std::move(body));
    }
  } catch (...) {
    state->finish(std::unexpected(failure_text(std::current_exception())));
  }
}
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Waits for the task's end; every caller gets its own copy of the outcome.
  asio::awaitable<TaskOutcome<T>> join() const {
    co_await state_->done.wait();
    co_return outcome();
  }

  // The outcome if the task ends within `limit`; nothing otherwise (the task
  // goes on).
  asio::awaitable<std::optional<TaskOutcome<T>>> join_for(std::chrono::steady_clock::duration limit) const {
    const bool finished = co_await state_->done.wait_for(limit);
    std::optional<TaskOutcome<T>> result;
    if (finished) result = outcome();
    co_return result;
  }

  // Asks the task to stop: its pending operation ends with "cancelled". A
  // task that has finished is not affected.
  void abort() const {
    auto state = state_;
    asio::post(state->strand, [state] {
      if (!state->done.is_set()) state->cancel.emit(asio::cancellation_type::terminal);
    });
  }

  bool is_finished() const { return state_->done.is_set(); }

 private:
  TaskOutcome<T> outcome() const {
    std::lock_guard lock(state_->mutex);
    return *state_->outcome;
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `body` (an awaitable of T, or of void) on `executor`.
template <class T>
JoinHandle<std::conditional_t<std::is_void_v<T>, Unit, T>> spawn_task(const asio::any_io_executor& executor,
                                                                      asio::awaitable<T> body) {
  using V = std::conditional_t<std::is_void_v<T>, Unit, T>;
  auto state = std::make_shared<detail::TaskState<V>>(executor);
  co_spawn_posted(state->strand, detail::run_task<V>(std::move(body), state),
                  asio::bind_cancellation_slot(state->cancel.slot(), asio::detached));
  return JoinHandle<V>(state);
}

}  // namespace qv::async
