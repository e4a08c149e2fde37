#pragma once
// A result that any number of awaiters receive, each its own copy. It is
// fulfilled once through its promise; a promise dropped without a value
// fulfils it with nothing.

#include <asio.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "async/waiters.hpp"

namespace qv::async {

template <class T>
struct SharedFutureState {
  std::mutex mutex;
  bool ready = false;
  std::optional<T> value;
  Waiters waiters;

  void fulfil(std::optional<T> v) {
    std::lock_guard lock(mutex);
    if (ready) return;
    value = std::move(v);
    ready = true;
    waiters.wake_all();
  }
};

template <class T>
class SharedFuture {
 public:
  explicit SharedFuture(std::shared_ptr<SharedFutureState<T>> state) : state_(std::move(state)) {}

  asio::awaitable<std::optional<T>> get() const {
    for (;;) {
      std::shared_ptr<Waiters::Slot> slot;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->ready) co_return state_->value;
        slot = state_->waiters.park(co_await asio::this_coro::executor);
      }
      co_await Waiters::wait(std::move(slot));
    }
  }

 private:
  std::shared_ptr<SharedFutureState<T>> state_;
};

template <class T>
class SharedPromise {
 public:
  SharedPromise() : state_(std::make_shared<SharedFutureState<T>>()) {}
  SharedPromise(const SharedPromise&) = delete;
  SharedPromise& operator=(const SharedPromise&) = delete;
  SharedPromise(SharedPromise&&) noexcept = default;
  ~SharedPromise() {
    if (state_) state_->fulfil(std::nullopt);
  }

  SharedFuture<T> future() const { return SharedFuture<T>(state_); }
  void set(T value) { state_->fulfil(std::move(value)); }

 private:
  std::shared_ptr<SharedFutureState<T>> state_;
};

}  // namespace qv::async
