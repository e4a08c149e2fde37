#pragma once
// A list of coroutines parked until some state changes. Parking and waking
// are thread-safe: each parked coroutine waits on a concurrent channel of its
// own, which the waking thread fills.

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <vector>

namespace qv::async {

class Waiters {
 public:
  using Slot = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

  // Called with the caller's lock held: returns the slot to await after the
  // lock is released.
  std::shared_ptr<Slot> park(const asio::any_io_executor& executor) {
    auto slot = std::make_shared<Slot>(executor, 1);
    slots_.push_back(slot);
    return slot;
  }

  // Called with the caller's lock held: wakes every parked coroutine.
  void wake_all() {
    for (auto& slot : slots_) slot->try_send(asio::error_code{}, 0);
    slots_.clear();
  }

  // Awaits a parked slot; any outcome counts as a wake-up.
  static asio::awaitable<void> wait(std::shared_ptr<Slot> slot) {
    asio::error_code ec;
    co_await slot->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }

 private:
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace qv::async
