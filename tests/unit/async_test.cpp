/*
 * Checks the watch channel and the shared future by running their awaitables on the global runtime
 * while the test thread blocks on ordinary futures. A wait that times out after 50 ms shows that a
 * coroutine is still parked; the 30 s bounds only keep a lost wake-up from hanging the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "async/runtime.hpp"
#include "async/shared_future.hpp"
#include "async/watch.hpp"

namespace qv::async {
namespace {

using namespace std::chrono_literals;

// Spawns the task on the runtime straight away rather than at get(), so a test can park a waiter
// first and trigger it afterwards. The future also carries an exception out of the coroutine.
template <class T>
std::future<T> start(asio::awaitable<T> task) {
  return asio::co_spawn(Runtime::global().executor(), std::move(task), asio::use_future);
}

TEST(Watch, AWaiterWakesOnChangeAndMarksItSeen) {
  auto [tx, rx] = watch_channel<int>(0);
  auto first = start(rx.changed());
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(tx.send(1));
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(rx.borrow(), 1);
  // Seen now: the next wait parks again.
  auto second = start(rx.changed());
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  tx.send(2);
  EXPECT_TRUE(second.get());
}

TEST(Watch, ACopyStartsWithTheOriginalsRecordOfWhatItSaw) {
  auto [tx, rx] = watch_channel<int>(0);
  tx.send(5);
  // Copied after the send, so only an inherited record of what was seen lets changed() finish; a
  // copy that started out up to date would wait here for another send.
  WatchReceiver<int> copy(rx);  // rx never marked anything seen
  EXPECT_EQ(copy.borrow(), 5);
  EXPECT_TRUE(start(copy.changed()).get());  // the change is still unseen for the copy
}

TEST(Watch, CloseWakesWaitersButAChangeBeforeTheCloseComesFirst) {
  auto [tx, rx] = watch_channel<int>(0);
  {
    // Both senders live in this block, so the channel closes at its end, with 7 sent but not yet
    // seen. The first changed() therefore gives true for the 7, and the second gives false for the
    // close.
    auto moved = std::move(tx);
    WatchSender<int> extra(moved);
    moved.send(7);
  }  // every sender gone
  EXPECT_TRUE(start(rx.changed()).get());
  EXPECT_FALSE(start(rx.changed()).get());

  auto [tx2, rx2] = watch_channel<int>(0);
  // Here the waiter starts before the last sender goes and nothing was sent, so the close itself
  // has to wake it.
  auto waiting = start(rx2.changed());
  { auto gone = std::move(tx2); }
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST(Watch, SendFailsWithoutReceivers) {
  auto [tx, rx] = watch_channel<int>(0);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(SharedFuture, EveryAwaiterGetsItsOwnCopy) {
  SharedPromise<std::string> promise;
  auto fut = promise.future();
  auto a = start(fut.get());
  auto b = start(fut.get());
  EXPECT_EQ(a.wait_for(50ms), std::future_status::timeout);
  promise.set("data");
  EXPECT_EQ(a.get(), std::optional<std::string>("data"));
  EXPECT_EQ(b.get(), std::optional<std::string>("data"));
  EXPECT_EQ(start(fut.get()).get(), std::optional<std::string>("data"));  // late awaiters too
}

TEST(SharedFuture, APromiseDroppedWithoutValueGivesNothing) {
  std::optional<SharedFuture<int>> fut;
  {
    SharedPromise<int> promise;
    fut = promise.future();
  }
  // The promise is already destroyed at this point, so the awaiter must get an empty optional
  // instead of waiting forever.
  EXPECT_EQ(start(fut->get()).get(), std::nullopt);
}

}  // namespace
}  // namespace qv::async
