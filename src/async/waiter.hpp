#pragma once
// The waiting underneath the runtime's channels and latch: an asynchronous
// operation that completes once, by a notification, by cancellation (from
// the awaiting coroutine's cancellation slot) or by an optional time limit,
// whichever comes first.
//
// Asio 1.22's own channels are not used for this: a receive cancelled there
// leaves the channel refusing later try_send calls, and a wait with a time
// limit needs exactly that cancellation.

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace qv::async::detail {

class Waiter {
 public:
  // Completes the operation with `ec` unless it completed already; true
  // when this call completed it.
  bool finish(const asio::error_code& ec) {
    std::move_only_function<void(asio::error_code)> fn;
    {
      std::lock_guard lock(mutex_);
      if (done_) return false;
      done_ = true;
      fn = std::move(complete_);
    }
    if (fn) fn(ec);
    return true;
  }
  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  void set_completion(std::move_only_function<void(asio::error_code)> fn) {
    std::lock_guard lock(mutex_);
    complete_ = std::move(fn);
  }

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  std::move_only_function<void(asio::error_code)> complete_;
};

// Waiters registered with a primitive; guarded by the primitive's own lock.
class WaitList {
 public:
  void add(std::shared_ptr<Waiter> waiter) { waiters_.push_back(std::move(waiter)); }
  // Wakes the oldest waiter that is still waiting (cancelled and timed-out
  // ones are skipped and dropped).
  void notify_one() {
    while (!waiters_.empty()) {
      auto w = std::move(waiters_.front());
      waiters_.pop_front();
      if (w->finish({})) return;
    }
  }
  void notify_all() {
    auto all = std::exchange(waiters_, {});
    for (auto& w : all) w->finish({});
  }

 private:
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Starts a wait. `enqueue(waiter)` runs once: it adds the waiter to the
// primitive's list under the primitive's lock and returns true, or returns
// false when there is nothing to wait for. The operation completes with no
// error on notification, asio::error::operation_aborted on cancellation and
// asio::error::timed_out when `limit` passes first.
template <class Token, class Enqueue>
auto async_wait(const asio::any_io_executor& fallback, Enqueue enqueue,
                std::optional<std::chrono::steady_clock::duration> limit, Token&& token) {
  return asio::async_initiate<Token, void(asio::error_code)>(
      [fallback, limit](auto handler, Enqueue enqueue) {
        auto executor = asio::get_associated_executor(handler, fallback);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter>();
        waiter->set_completion([executor, h = std::move(handler)](asio::error_code ec) mutable {
          asio::post(executor, [h = std::move(h), ec]() mutable {
            auto s = asio::get_associated_cancellation_slot(h);
            if (s.is_connected()) s.clear();
            std::move(h)(ec);
          });
        });
        std::weak_ptr<Waiter> weak = waiter;
        if (slot.is_connected()) {
          slot.assign([weak](asio::cancellation_type) {
            if (auto w = weak.lock()) w->finish(asio::error::operation_aborted);
          });
        }
        if (limit) {
          auto timer = std::make_shared<asio::steady_timer>(executor, *limit);
          // The timer holds the waiter until it fires, so that a timed-out
          // wait completes even when nobody else holds it.
          timer->async_wait([timer, waiter](const asio::error_code&) { waiter->finish(asio::error::timed_out); });
        }
        if (!enqueue(waiter)) waiter->finish({});
      },
      token, std::move(enqueue));
}

}  // namespace qv::async::detail
