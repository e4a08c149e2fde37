#pragma once
// A result that any number of awaiters receive, each its own copy. It is
// fulfilled once through its promise; a promise dropped without a value
// fulfils it with nothing.

#include <asio.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "async/latch.hpp"
#include "async/runtime.hpp"

namespace qv::async {

template <class T>
struct SharedFutureState {
  Latch ready{Runtime::global().executor()};
  std::mutex mutex;
  std::optional<T> value;

  void fulfil(std::optional<T> v) {
    {
      std::lock_guard lock(mutex);
      if (ready.is_set()) return;
      value = std::move(v);
    }
    ready.set();
  }
};

template <class T>
class SharedFuture {
 public:
  explicit SharedFuture(std::shared_ptr<SharedFutureState<T>> state) : state_(std::move(state)) {}

  asio::awaitable<std::optional<T>> get() const {
    co_await state_->ready.wait();
    std::lock_guard lock(state_->mutex);
    co_return state_->value;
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
  // Only the first value counts.
  void set(T value) { state_->fulfil(std::move(value)); }

 private:
  std::shared_ptr<SharedFutureState<T>> state_;
};

}  // namespace qv::async
