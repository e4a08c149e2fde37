// The connection and start-up commands against a real phase channel and a
// real shared future, with a channel that records what the page would get.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "async/runtime.hpp"
#include "shell/init.hpp"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;

// The channel callback appends while the test thread polls, so tests read through snapshot(),
// which copies under the lock.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

framework::Channel recording_channel(const std::shared_ptr<Recorded>& out) {
  // The callback shares ownership of the record, so a late message still has somewhere to go after
  // the test has dropped its own pointer.
  return framework::Channel(1, [out](std::uint32_t, const std::string& json) {
    std::lock_guard lock(out->mutex);
    out->messages.push_back(json);
    return true;
  });
}

template <class T>
std::future<T> start(asio::awaitable<T> task) {
  // The task runs on the global runtime while the test thread keeps the future, which lets a test
  // send phases during the call and collect the result later.
  return asio::co_spawn(async::Runtime::global().executor(), std::move(task), asio::use_future);
}

// The connection data is set in the constructor, so in these tests only the phase channel can hold
// a call back. Member order matters: `sidecar` and `init` are initialised from `data` and `phase`,
// which must be declared before them.
struct Startup {
  async::SharedPromise<ServerReadyData> data;
  std::pair<async::WatchSender<InitStep>, async::WatchReceiver<InitStep>> phase =
      async::watch_channel(InitStep::ServerWaiting);
  std::shared_ptr<SidecarDataState> sidecar = std::make_shared<SidecarDataState>(SidecarDataState{data.future()});
  std::shared_ptr<InitState> init = std::make_shared<InitState>(InitState{async::WatchReceiver(phase.second)});

  Startup() { data.set(ServerReadyData{"http://127.0.0.1:4310", "quorvel", "pw"}); }
};

// Messages are compared as exact text, so a change in spacing or key names fails the tests.
const std::string kWaiting = R"({"phase":"server_waiting"})";
const std::string kSqlite = R"({"phase":"sqlite_waiting"})";
const std::string kDone = R"({"phase":"done"})";

bool eventually(const std::function<bool()>& f) {
  // 1500 rounds of 20 ms give about 30 seconds before giving up.
  for (int i = 0; i < 1500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(GetServerConfig, AnswersTheConnectionRecord) {
  Startup s;
  const auto config = start(get_server_config(s.sidecar)).get();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(serialize_server_config(*config),
            R"({"serverURL":"http://127.0.0.1:4310","username":"quorvel","password":"pw","platform":"desktop-command"})");

  // Absent user name and password become "quorvel" and the empty text.
  async::SharedPromise<ServerReadyData> bare;
  bare.set(ServerReadyData{"http://127.0.0.1:1", std::nullopt, std::nullopt});
  const auto defaulted = start(get_server_config(std::make_shared<SidecarDataState>(SidecarDataState{bare.future()}))).get();
  EXPECT_EQ(defaulted->username, "quorvel");
  EXPECT_EQ(defaulted->password, "");

  // The future has to outlive the block that makes it, hence the optional. Leaving the block
  // destroys the promise with no value set, and the command must then answer with an error instead
  // of waiting for ever.
  std::optional<async::SharedFuture<ServerReadyData>> never;
  { async::SharedPromise<ServerReadyData> dropped; never = dropped.future(); }
  const auto missing = start(get_server_config(std::make_shared<SidecarDataState>(SidecarDataState{*never}))).get();
  EXPECT_EQ(missing.error(), "Failed to get sidecar data");
}

// Each phase is sent only after the previous one has been recorded. The channel hands a reader the
// latest value, so sending Done right after SqliteWaiting could overwrite it unseen and leave two
// messages where three are expected.
TEST(AwaitInitialization, EarlyCallerSeesEveryObservedPhaseThenTheData) {
  Startup s;
  auto out = std::make_shared<Recorded>();
  auto call = start(await_initialization(s.sidecar, s.init, recording_channel(out)));
  ASSERT_TRUE(eventually([&] { return out->snapshot().size() == 1; }));
  s.phase.first.send(InitStep::SqliteWaiting);
  ASSERT_TRUE(eventually([&] { return out->snapshot().size() == 2; }));
  s.phase.first.send(InitStep::Done);
  // The bounded wait turns a call that never finishes into a failure; the get() below then returns
  // at once.
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  const auto answer = call.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(serialize_server_ready_data(*answer), R"({"url":"http://127.0.0.1:4310","username":"quorvel","password":"pw"})");
  EXPECT_EQ(out->snapshot(), (std::vector<std::string>{kWaiting, kSqlite, kDone}));
}

// Both sends happen before the call, so the earlier phases are already overwritten and must not
// appear. The current phase is expected twice, even when it is Done from the start.
TEST(AwaitInitialization, LateCallerGetsDoneTwiceAndTheDataAtOnce) {
  Startup s;
  s.phase.first.send(InitStep::SqliteWaiting);
  s.phase.first.send(InitStep::Done);
  auto out = std::make_shared<Recorded>();
  ASSERT_TRUE(start(await_initialization(s.sidecar, s.init, recording_channel(out))).get().has_value());
  EXPECT_EQ(out->snapshot(), (std::vector<std::string>{kDone, kDone}));
}

TEST(AwaitInitialization, ClosedPhaseChannelEndsTheReportAfterTheLastChange) {
  Startup s;
  // Moving the sender into an inner scope destroys it there and closes the channel with
  // SqliteWaiting as its last value. Done never comes, yet the call must end and still return the
  // data, with that last phase reported twice.
  s.phase.first.send(InitStep::SqliteWaiting);
  { auto gone = std::move(s.phase.first); }  // start-up ended early
  auto out = std::make_shared<Recorded>();
  ASSERT_TRUE(start(await_initialization(s.sidecar, s.init, recording_channel(out))).get().has_value());
  EXPECT_EQ(out->snapshot(), (std::vector<std::string>{kSqlite, kSqlite}));
}

TEST(AwaitInitialization, ConcurrentCallersEachGetTheFullReport) {
  Startup s;
  auto a = std::make_shared<Recorded>();
  auto b = std::make_shared<Recorded>();
  auto call_a = start(await_initialization(s.sidecar, s.init, recording_channel(a)));
  auto call_b = start(await_initialization(s.sidecar, s.init, recording_channel(b)));
  // Both callers must have recorded the first phase before Done is sent; a slower one would start
  // at Done and miss kWaiting.
  ASSERT_TRUE(eventually([&] { return a->snapshot().size() == 1 && b->snapshot().size() == 1; }));
  s.phase.first.send(InitStep::Done);
  ASSERT_TRUE(call_a.get().has_value());
  ASSERT_TRUE(call_b.get().has_value());
  // Both calls share one InitState, so this shows that a phase read by one caller is not used up
  // for the other.
  EXPECT_EQ(a->snapshot(), (std::vector<std::string>{kWaiting, kDone}));
  EXPECT_EQ(b->snapshot(), (std::vector<std::string>{kWaiting, kDone}));
}

}  // namespace
}  // namespace qv::shell
