#pragma once
// A one-time signal that any number of tasks can await. Once set it stays
// set: every waiter, present or later, is released. Setting it twice is
// harmless, and it may be set from any thread.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <chrono>
#include <mutex>

#include "async/waiter.hpp"

namespace qv::async {

class Latch {
 public:
  explicit Latch(const asio::any_io_executor& executor) : executor_(executor) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    waiters_.notify_all();
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

  asio::awaitable<void> wait() {
    co_await detail::async_wait(executor_, [this](auto w) { return enqueue(std::move(w)); }, std::nullopt,
                                asio::use_awaitable);
  }

  // True when the latch is set within `limit`, false when the time ran out.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) {
    co_await detail::async_wait(executor_, [this](auto w) { return enqueue(std::move(w)); }, limit,
                                asio::experimental::as_tuple(asio::use_awaitable));
    co_return is_set();
  }

 private:
  bool enqueue(std::shared_ptr<detail::Waiter> waiter) {
    std::lock_guard lock(mutex_);
    if (set_) return false;
    waiters_.add(std::move(waiter));
    return true;
  }

  asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  bool set_ = false;
  detail::WaitList waiters_;
};

}  // namespace qv::async
