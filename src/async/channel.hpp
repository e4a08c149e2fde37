#pragma once
// A bounded multi-producer, single-consumer channel for tasks on the
// runtime.
//
// Senders are counted: when the last one is released, the receiver still
// gets every queued message and then the end of the stream. When the
// receiver is released, every send fails from then on and queued messages
// are dropped. A receive that is cancelled or runs out of time takes nothing
// out of the queue, so no message is ever lost to a time limit.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "async/waiter.hpp"

namespace qv::async {

enum class TrySendError { Full, Closed };

// The texts under which a refused try_send is reported.
constexpr std::string_view try_send_error_text(TrySendError error) {
  return error == TrySendError::Full ? "no available capacity" : "channel closed";
}

namespace detail {
template <class T>
struct ChannelState {
  ChannelState(const asio::any_io_executor& ex, std::size_t cap) : executor(ex), capacity(cap) {}
  asio::any_io_executor executor;
  const std::size_t capacity;
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitList receiver_waits;  // at most the one receiver
  WaitList sender_waits;    // senders waiting for room

  // Under the lock: queue `value` if there is room.
  std::expected<void, TrySendError> push(T& value) {
    if (!receiver_alive) return std::unexpected(TrySendError::Closed);
    if (queue.size() >= capacity) return std::unexpected(TrySendError::Full);
    queue.push_back(std::move(value));
    receiver_waits.notify_one();
    return {};
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  ~Sender() { reset(); }

  // Releases this sender now; the last release ends the stream.
  void reset() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0) state->receiver_waits.notify_all();
  }

  // Waits for room; false when the receiver is gone (the value is dropped).
  // Cancellation while waiting ends the send with operation_aborted.
  asio::awaitable<bool> send(T value) {
    if (!state_) co_return false;
    auto state = state_;
    for (;;) {
      bool queued = false;
      bool closed = false;
      co_await detail::async_wait(
          state->executor,
          [&](std::shared_ptr<detail::Waiter> waiter) {
            std::lock_guard lock(state->mutex);
            auto pushed = state->push(value);
            queued = pushed.has_value();
            closed = !pushed && pushed.error() == TrySendError::Closed;
            if (queued || closed) return false;
            state->sender_waits.add(std::move(waiter));
            return true;
          },
          std::nullopt, asio::use_awaitable);
      if (queued) co_return true;
      if (closed) co_return false;
    }
  }

  // Queues `value` without waiting.
  std::expected<void, TrySendError> try_send(T value) const {
    if (!state_) return std::unexpected(TrySendError::Closed);
    std::lock_guard lock(state_->mutex);
    return state_->push(value);
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// What a receive with a time limit found.
struct ChannelClosed {};
struct TimedOut {};
template <class T>
using RecvOutcome = std::variant<T, ChannelClosed, TimedOut>;

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next message, or nothing once every sender is gone and the queue
  // is empty.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      auto outcome = co_await recv_until(std::nullopt);
      if (auto* value = std::get_if<T>(&outcome)) co_return std::move(*value);
      if (std::holds_alternative<ChannelClosed>(outcome)) co_return std::nullopt;
    }
  }

  // The next message if one comes within `limit`.
  asio::awaitable<RecvOutcome<T>> recv_for(std::chrono::steady_clock::duration limit) {
    auto outcome = co_await recv_until(limit);
    if (std::holds_alternative<TimedOut>(outcome)) {
      // A message that arrived as the time ran out is still taken.
      if (auto value = take()) co_return std::move(*value);
    }
    co_return outcome;
  }

 private:
  std::optional<T> take() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->sender_waits.notify_one();
    return value;
  }

  // One wait: a message, the end, or (with a limit) the time running out.
  asio::awaitable<RecvOutcome<T>> recv_until(std::optional<std::chrono::steady_clock::duration> limit) {
    if (!state_) co_return ChannelClosed{};
    auto state = state_;
    std::optional<T> value;
    bool ended = false;
    auto [ec] = co_await detail::async_wait(
        state->executor,
        [&](std::shared_ptr<detail::Waiter> waiter) {
          std::lock_guard lock(state->mutex);
          if (!state->queue.empty()) {
            value = std::move(state->queue.front());
            state->queue.pop_front();
            state->sender_waits.notify_one();
            return false;
          }
          if (state->senders == 0) {
            ended = true;
            return false;
          }
          state->receiver_waits.add(std::move(waiter));
          return true;
        },
        limit, asio::experimental::as_tuple(asio::use_awaitable));
    if (value) co_return std::move(*value);
    if (ended) co_return ChannelClosed{};
    if (ec == asio::error::timed_out) co_return TimedOut{};
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    // Woken: look again. (A wake-up carries no message itself.)
    if (auto taken = take()) co_return std::move(*taken);
    std::lock_guard lock(state->mutex);
    if (state->senders == 0 && state->queue.empty()) co_return ChannelClosed{};
    co_return TimedOut{};  // spurious: the caller waits again (recv) or reports the time (recv_for)
  }

  void close() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    state->queue.clear();
    state->sender_waits.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(const asio::any_io_executor& executor, std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(executor, capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qv::async
