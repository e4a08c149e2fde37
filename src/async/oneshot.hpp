#pragma once
// A one-shot channel: one value, sent at most once, from one sender to one
// receiver. The receiver learns either the value or that the sender went away
// without sending. A sender whose receiver is gone drops the value.

#include <asio.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/latch.hpp"

namespace qv::async {

namespace detail {
template <class T>
struct OneShotState {
  explicit OneShotState(const asio::any_io_executor& executor) : ready(executor) {}
  std::mutex mutex;
  std::optional<T> value;
  bool receiver_alive = true;
  Latch ready;  // set when a value arrives or the sender is gone
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { release(); }

  // Delivers `value`; false (and the value dropped) when the receiver is gone
  // or this sender was already used.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive) {
        state_->value = std::move(value);
        delivered = true;
      }
    }
    release();
    return delivered;
  }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->ready.set();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  // The value, or nothing when the sender went away without one. May be
  // awaited again (also after an abandoned wait); each time it answers the
  // same outcome.
  asio::awaitable<std::optional<T>> recv() {
    co_await state_->ready.wait();
    std::lock_guard lock(state_->mutex);
    co_return state_->value;
  }

  bool is_ready() const { return state_->ready.is_set(); }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot(const asio::any_io_executor& executor) {
  auto state = std::make_shared<detail::OneShotState<T>>(executor);
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace qv::async
