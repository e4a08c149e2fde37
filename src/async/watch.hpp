#pragma once
// A watch channel: it holds only the latest value and a version that every
// change advances. Receivers read the latest value at any time and can wait
// for a change they have not seen yet. The channel is closed when its last
// sender is gone.

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "async/waiter.hpp"

namespace qv::async {

template <class T>
class WatchReceiver;

template <class T>
struct WatchState {
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  detail::WaitList waiters;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(const WatchSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}
  ~WatchSender() { release(); }

  // Stores `value` and wakes the waiting receivers; false (and nothing
  // stored) when no receiver is left.
  bool send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return false;
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.notify_all();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->waiters.notify_all();
  }
  std::shared_ptr<WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<WatchState<T>> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}
  // A copy starts with the same record of what it has seen.
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The latest value, without marking it seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // The latest value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Waits until a version this receiver has not seen exists (then marks it
  // seen and returns true) or the channel is closed with nothing unseen
  // (returns false). A change made before the close is still found first.
  asio::awaitable<bool> changed() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
          seen_ = state_->version;
          co_return true;
        }
        if (state_->senders == 0) co_return false;
      }
      // Parks unless a change or the close came in between; either way the
      // loop looks again.
      const auto executor = co_await asio::this_coro::executor;
      co_await detail::async_wait(
          executor,
          [this](std::shared_ptr<detail::Waiter> waiter) {
            std::lock_guard lock(state_->mutex);
            if (state_->version != seen_ || state_->senders == 0) return false;
            state_->waiters.add(std::move(waiter));
            return true;
          },
          std::nullopt, asio::use_awaitable);
    }
  }

 private:
  std::shared_ptr<WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto state = std::make_shared<WatchState<T>>();
  state->value = std::move(initial);
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace qv::async
