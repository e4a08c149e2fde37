#pragma once
// A bounded multi-producer, single-consumer channel for tasks on the
// runtime.
//
// Senders are counted: when the last one is released, the receiver gets
// every message still queued and then the end of the stream. (Asio's own
// channel close() would drop the queued messages, so the end travels as a
// marker behind them.) When the receiver is released, every send fails from
// then on and queued messages are dropped.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace qv::async {

enum class TrySendError { Full, Closed };

// The texts under which a refused try_send is reported.
constexpr std::string_view try_send_error_text(TrySendError error) {
  return error == TrySendError::Full ? "no available capacity" : "channel closed";
}

namespace detail {
template <class T>
struct ChannelState {
  ChannelState(const asio::any_io_executor& ex, std::size_t capacity) : executor(ex), channel(ex, capacity) {}
  asio::any_io_executor executor;
  // An empty optional is the end-of-stream marker.
  asio::experimental::concurrent_channel<void(asio::error_code, std::optional<T>)> channel;
  std::atomic<std::size_t> senders{1};
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Releases this sender now; the last release ends the stream.
  void reset() {
    auto state = std::exchange(state_, nullptr);
    if (state && state->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The marker waits for room like any message, behind what is queued.
      asio::co_spawn(state->executor, send_end(state), asio::detached);
    }
  }

  // Waits for room; false when the receiver is gone (the value is dropped).
  asio::awaitable<bool> send(T value) {
    if (!state_) co_return false;
    auto [ec] = co_await state_->channel.async_send(asio::error_code{}, std::optional<T>(std::move(value)),
                                                    asio::experimental::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  // Queues `value` without waiting.
  std::expected<void, TrySendError> try_send(T value) const {
    if (!state_ || !state_->channel.is_open()) return std::unexpected(TrySendError::Closed);
    if (state_->channel.try_send(asio::error_code{}, std::optional<T>(std::move(value)))) return {};
    return std::unexpected(state_->channel.is_open() ? TrySendError::Full : TrySendError::Closed);
  }

  bool is_closed() const { return !state_ || !state_->channel.is_open(); }

 private:
  static asio::awaitable<void> send_end(std::shared_ptr<detail::ChannelState<T>> state) {
    co_await state->channel.async_send(asio::error_code{}, std::optional<T>(),
                                       asio::experimental::as_tuple(asio::use_awaitable));
  }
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
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), ended_(other.ended_) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      ended_ = other.ended_;
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next message, or nothing once every sender is gone and the queue
  // is empty.
  asio::awaitable<std::optional<T>> recv() {
    if (ended_ || !state_) co_return std::nullopt;
    auto [ec, value] = co_await state_->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || !value) {
      ended_ = true;
      co_return std::nullopt;
    }
    co_return std::move(value);
  }

  // The next message if one comes within `limit`. A message that arrives as
  // the time runs out is still returned, never lost.
  asio::awaitable<RecvOutcome<T>> recv_for(std::chrono::steady_clock::duration limit) {
    if (ended_ || !state_) co_return ChannelClosed{};
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto [order, recv_ec, value, timer_ec] =
        co_await asio::experimental::make_parallel_group(state_->channel.async_receive(asio::experimental::deferred),
                                                         timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)timer_ec;
    if (!recv_ec) {
      if (value) co_return std::move(*value);
      ended_ = true;
      co_return ChannelClosed{};
    }
    if (recv_ec == asio::error::operation_aborted) co_return TimedOut{};
    ended_ = true;
    co_return ChannelClosed{};
  }

 private:
  void close() {
    if (state_) std::exchange(state_, nullptr)->channel.close();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
  bool ended_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(const asio::any_io_executor& executor, std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(executor, capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qv::async
