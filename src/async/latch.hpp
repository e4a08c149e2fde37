#pragma once
// A one-time signal that any number of tasks can await. Once set it stays
// set: every waiter, present or later, is released. Setting it twice is
// harmless, and it may be set from any thread.
//
// It rides on a concurrent channel that never carries a message: closing the
// channel completes every pending receive, and every later receive completes
// at once, which is exactly a latch. (The unused bool in the signature
// works around Asio 1.22, whose channel traits cannot take void(error_code).)

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <atomic>
#include <chrono>

namespace qv::async {

class Latch {
 public:
  explicit Latch(const asio::any_io_executor& executor) : channel_(executor, 0) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void set() {
    set_.store(true, std::memory_order_release);
    channel_.close();
  }
  bool is_set() const { return set_.load(std::memory_order_acquire); }

  asio::awaitable<void> wait() {
    if (is_set()) co_return;
    co_await channel_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  }

  // True when the latch is set within `limit`, false when the time ran out.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) {
    if (is_set()) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await asio::experimental::make_parallel_group(channel_.async_receive(asio::experimental::deferred),
                                                     timer.async_wait(asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_return is_set();
  }

 private:
  std::atomic<bool> set_{false};
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel_;
};

}  // namespace qv::async
