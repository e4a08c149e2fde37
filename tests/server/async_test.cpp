// The runtime helpers that Asio lacks: the counted channel, the one-shot,
// the latch and task handles.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <utility>

#include "async/channel.hpp"
#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "test_support.hpp"

namespace qv::async {
namespace {

using namespace std::chrono_literals;
using test::run_sync;

asio::any_io_executor executor() { return Runtime::global().executor(); }

TEST(Channel, QueuedMessagesAreDeliveredBeforeTheEndOfTheStream) {
  auto [tx, rx] = make_channel<int>(executor(), 4);
  {
    auto second = tx;  // two senders: the stream ends only after both are gone
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(second.try_send(2));
  }
  ASSERT_TRUE(tx.try_send(3));
  tx.reset();
  auto drain = [](Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    co_return got;
  };
  EXPECT_EQ(run_sync(drain(std::move(rx))), (std::vector<int>{1, 2, 3}));
}

TEST(Channel, TrySendReportsFullAndClosedWithTheirTexts) {
  auto [tx, rx] = make_channel<Unit>(executor(), 1);
  ASSERT_TRUE(tx.try_send(Unit{}));
  auto full = tx.try_send(Unit{});
  ASSERT_FALSE(full);
  EXPECT_EQ(try_send_error_text(full.error()), "no available capacity");
  { auto gone = std::move(rx); }
  auto closed = tx.try_send(Unit{});
  ASSERT_FALSE(closed);
  EXPECT_EQ(try_send_error_text(closed.error()), "channel closed");
}

TEST(Channel, SendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>(executor(), 1);
  auto task = [](Sender<int> tx, Receiver<int> rx) -> asio::awaitable<std::vector<bool>> {
    std::vector<bool> results;
    results.push_back(co_await tx.send(1));
    // The channel is full: this send completes only when the receiver takes.
    auto taker = [](Receiver<int> rx) -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
      co_await t.async_wait(asio::use_awaitable);
      (void)co_await rx.recv();
      co_await t.async_wait(asio::use_awaitable);  // expired: returns at once
      t.expires_after(20ms);
      co_await t.async_wait(asio::use_awaitable);
      // rx goes out of scope here: the receiver is gone.
    };
    asio::co_spawn(co_await asio::this_coro::executor, taker(std::move(rx)), asio::detached);
    results.push_back(co_await tx.send(2));
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    co_await t.async_wait(asio::use_awaitable);
    results.push_back(co_await tx.send(3));
    co_return results;
  };
  EXPECT_EQ(run_sync(task(std::move(tx), std::move(rx))), (std::vector<bool>{true, true, false}));
}

TEST(Channel, ReceiveWithTimeLimitTellsTimeoutMessageAndEnd) {
  auto [tx, rx] = make_channel<int>(executor(), 1);
  auto task = [](Sender<int> tx, Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> kinds;
    kinds.push_back(static_cast<int>((co_await rx.recv_for(20ms)).index()));
    (void)tx.try_send(7);
    auto got = co_await rx.recv_for(1s);
    kinds.push_back(std::get<0>(got));
    tx.reset();
    kinds.push_back(static_cast<int>((co_await rx.recv_for(1s)).index()));
    co_return kinds;
  };
  // 2 = timed out, then the value 7, then 1 = closed.
  EXPECT_EQ(run_sync(task(std::move(tx), std::move(rx))), (std::vector<int>{2, 7, 1}));
}

TEST(OneShot, DeliversTheValueOrTellsThatTheSenderWentAway) {
  {
    auto [tx, rx] = make_oneshot<int>(executor());
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(run_sync(rx.recv()), 5);
    EXPECT_EQ(run_sync(rx.recv()), 5);  // asking again answers the same
  }
  {
    auto [tx, rx] = make_oneshot<int>(executor());
    { auto gone = std::move(tx); }
    EXPECT_EQ(run_sync(rx.recv()), std::nullopt);
  }
  {
    auto [tx, rx] = make_oneshot<int>(executor());
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(5));
  }
}

TEST(Task, OutcomeCanBeAwaitedTwiceAndWithATimeLimit) {
  auto slow = []() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return 42;
  };
  auto handle = spawn_task(executor(), slow());
  EXPECT_FALSE(run_sync(handle.join_for(10ms)).has_value());
  EXPECT_EQ(run_sync(handle.join()), 42);
  EXPECT_EQ(run_sync(handle.join()), 42);
  EXPECT_EQ(run_sync(handle.join_for(10ms)), TaskOutcome<int>(42));
}

TEST(Task, AbortAndExceptionsBecomeOutcomeTexts) {
  auto forever = []() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    co_await t.async_wait(asio::use_awaitable);
  };
  auto aborted = spawn_task(executor(), forever());
  aborted.abort();
  EXPECT_EQ(run_sync(aborted.join()), TaskOutcome<Unit>(std::unexpected("task was cancelled")));

  auto throwing = []() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_EQ(run_sync(spawn_task(executor(), throwing()).join()), TaskOutcome<int>(std::unexpected("task panicked: boom")));
}

// A spawned task never runs on its spawner's thread, also when the spawner
// is itself one of the runtime's workers: the task waits for a gate that the
// spawner opens only once the spawn has returned.
TEST(Task, SpawningReturnsBeforeTheTaskRuns) {
  const auto opened_in_time = [](std::shared_future<void> gate) {
    return gate.wait_for(10s) == std::future_status::ready;
  };
  auto spawner = [&]() -> asio::awaitable<std::pair<bool, bool>> {
    std::promise<void> task_gate;
    auto task = [](std::shared_future<void> gate, auto check) -> asio::awaitable<bool> { co_return check(gate); };
    auto handle = spawn_task(executor(), task(task_gate.get_future().share(), opened_in_time));
    task_gate.set_value();

    std::promise<void> detached_gate;
    auto seen = std::make_shared<std::promise<bool>>();
    spawn([](std::shared_future<void> gate, auto check, std::shared_ptr<std::promise<bool>> out) -> asio::awaitable<void> {
      out->set_value(check(gate));
      co_return;
    }(detached_gate.get_future().share(), opened_in_time, seen));
    detached_gate.set_value();

    const auto joined = co_await handle.join();
    auto detached_result = seen->get_future();
    const bool detached_ran = detached_result.wait_for(20s) == std::future_status::ready;
    co_return std::pair{joined.value_or(false), detached_ran && detached_result.get()};
  };
  const auto [task_waited, detached_waited] = run_sync(spawner());
  EXPECT_TRUE(task_waited);
  EXPECT_TRUE(detached_waited);
}

}  // namespace
}  // namespace qv::async
