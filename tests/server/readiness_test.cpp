// The readiness wait against the stand-in server: success, refusals that
// keep it trying, and the server's end before it became healthy.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "platform/child_process.hpp"
#include "platform/listener_owner.hpp"
#include "shell/cli/port.hpp"
#include "shell/cli/readiness.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/server.hpp"
#include "support/tcp_listener.hpp"
#include "test_support.hpp"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;
using test::CaptureLog;

// For waits against a listener of the test's own: it stands for the server.
const ListenerCheck kOurs = [] { return platform::ListenerReport{platform::ListenerOwner::Unit, {}}; };

TEST(DurationDebug, MatchesRustsDebugForm) {
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {0ns, "0ns"},
      {7ns, "7ns"},
      {1500ns, "1.5µs"},
      {523'400'000ns, "523.4ms"},
      {1'234'567ns, "1.234567ms"},
      {1'000'000ns, "1ms"},
      {1'234'567'000ns, "1.234567s"},
      {2s, "2s"},
      {90'000'000'001ns, "90.000000001s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(duration_debug_text(d), text);
}

TEST(LoopbackHost, LocalhostAnd127AndIpv6Loopback) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"128.0.0.1", "example.com", "localhost.example", "::2", "0.0.0.0"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

class Readiness : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLog::get().clear();
    std::filesystem::create_directories(home.data() / "quorvel-go");
    std::ofstream(home.data() / "quorvel-go" / "quorvel.db") << "";
  }
  test::TempHome home;
  framework::AppHandle app = test::make_app();

  std::uint32_t port = 0;

  StartedServer start() {
    port = *pick_server_port();
    auto started = start_server(app, "127.0.0.1", port, "the-password");
    EXPECT_TRUE(started) << (started ? "" : started.error());
    app.manage(std::make_shared<ServerState>(started->child));
    return std::move(*started);
  }
  static ReadyResult outcome(const StartedServer& server) {
    auto joined = test::run_sync(server.ready.join());
    EXPECT_TRUE(joined) << joined.error();
    return joined ? *joined : std::unexpected(joined.error());
  }
};

TEST_F(Readiness, A204AnswerIsReadyEvenWithADeadProxyConfigured) {
  ::setenv("STANDIN_HEALTH_STATUS", "204", 1);
  ::setenv("STANDIN_LISTEN_DELAY_MS", "300", 1);  // a few refused attempts first
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(var, "http://127.0.0.1:9", 1);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  auto server = start();
  EXPECT_TRUE(outcome(server));
  const auto ready = CaptureLog::get().with_message("Server ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].target, "quorvel_command_lib::server");
  EXPECT_TRUE(std::regex_match(ready[0].field("elapsed"), std::regex(R"(\d+(\.\d+)?(ms|s))"))) << ready[0].field("elapsed");
  kill_sidecar(app);
}

TEST_F(Readiness, RefusalsKeepTheWaitGoingUntilTheServerEnds) {
  ::setenv("STANDIN_HEALTH_STATUS", "401", 1);
  auto server = start();
  // Many attempts fit in 1.5 s; none succeeds.
  EXPECT_FALSE(test::run_sync(server.ready.join_for(1500ms)).has_value());
  kill_sidecar(app);
  EXPECT_EQ(outcome(server),
            ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=None signal=Some(9))")));
  EXPECT_TRUE(CaptureLog::get().with_message("Server ready").empty());
}

// A server being ended still shows its listener for a moment after its own
// descriptors are gone, so the check takes it for a stranger's; its exit,
// arriving just after, is the wait's answer, not a foreign listener.
TEST_F(Readiness, AServerEndingWhileCheckedEndsTheWaitWithItsExit) {
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  auto sender = std::make_shared<decltype(exit_tx)>(std::move(exit_tx));
  const ListenerCheck ending = [sender] {
    sender->send(ChildExit{std::nullopt, 9});  // the first call only: a sender sends once
    return platform::ListenerReport{platform::ListenerOwner::Foreign, "a process outside the server's unit"};
  };
  auto wait = async::spawn_task(executor, wait_for_server_ready("http://127.0.0.1:9", "pw", std::move(exit_rx),
                                                                std::chrono::steady_clock::now(), ending));
  EXPECT_EQ(test::run_sync(wait.join()).value(),
            ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=None signal=Some(9))")));
}

TEST_F(Readiness, AWrongPasswordIsRefusedLikeAnyOtherStatus) {
  auto server = start();
  ASSERT_TRUE(outcome(server));  // the right password is accepted
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  auto wrong = async::spawn_task(executor, wait_for_server_ready("http://127.0.0.1:" + std::to_string(port), "wrong",
                                                                 std::move(exit_rx), std::chrono::steady_clock::now(), kOurs));
  EXPECT_FALSE(test::run_sync(wrong.join_for(500ms)).has_value());
  exit_tx.send(ChildExit{0, std::nullopt});
  EXPECT_FALSE(test::run_sync(wrong.join()).value());
  kill_sidecar(app);
}

// A listener whose owner the system does not name (as under Wine) gets the
// credentials: the wait goes on to the health check and succeeds, and says
// once, however many attempts it makes, that the owner could not be told.
TEST_F(Readiness, AListenerOfUnknownOwnerGetsTheCredentialsWithOneWarning) {
  ::setenv("STANDIN_LISTEN_DELAY_MS", "300", 1);  // a few refused attempts first
  auto server = start();
  const ListenerCheck unknown = [] {
    return platform::ListenerReport{platform::ListenerOwner::Unknown, "the TCP table names no owning process"};
  };
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto wait = async::spawn_task(executor, wait_for_server_ready(url, "the-password", std::move(exit_rx),
                                                                std::chrono::steady_clock::now(), unknown));
  const auto joined = test::run_sync(wait.join());
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_TRUE(*joined) << joined->error();
  const auto warned = CaptureLog::get().with_message(
      "The owner of the listener where the server should be cannot be told; the credentials are sent to it");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_command_lib::server");
  EXPECT_EQ(warned[0].field("url"), url);
  EXPECT_EQ(warned[0].field("reason"), "the TCP table names no owning process");
  kill_sidecar(app);
}

TEST_F(Readiness, ExitBeforeReadyIsTheExitText) {
  ::setenv("STANDIN_EXIT_CODE", "1", 1);
  auto server = start();
  EXPECT_EQ(outcome(server),
            ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=Some(1) signal=None)")));
}

TEST_F(Readiness, KillBeforeReady) {
  ::setenv("STANDIN_LISTEN_DELAY_MS", "60000", 1);
  auto server = start();
  EXPECT_FALSE(test::run_sync(server.ready.join_for(300ms)).has_value());
  kill_sidecar(app);
  EXPECT_EQ(outcome(server),
            ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=None signal=Some(9))")));
}

// Another local user's program that holds a loopback port: a child process
// that drops to the user "nobody" before it listens, answers every request
// with 200 as a health route would, and hands back what it received. Only
// root can be another user; elsewhere there is none.
class OtherUsersListener {
 public:
  static std::optional<std::pair<uid_t, gid_t>> other_user() {
    const passwd* nobody = ::getuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody == nullptr) return std::nullopt;
    return std::pair{nobody->pw_uid, nobody->pw_gid};
  }

  explicit OtherUsersListener(std::pair<uid_t, gid_t> user) {
    int ready[2], data[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(data, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(user.second) != 0 || ::setuid(user.first) != 0) ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ::_exit(3);
      const std::uint16_t port = ntohs(address.sin_port);
      (void)!::write(ready[1], &port, sizeof port);
      constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      for (;;) {
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) continue;
        pollfd in{peer, POLLIN, 0};
        char buffer[4096];
        if (::poll(&in, 1, 5000) > 0) {
          const ssize_t n = ::read(peer, buffer, sizeof buffer);
          if (n > 0) (void)!::write(data[1], buffer, static_cast<std::size_t>(n));
          (void)!::write(peer, kAnswer, sizeof kAnswer - 1);
        }
        ::close(peer);
      }
    }
    ::close(ready[1]);
    ::close(data[1]);
    data_ = data[0];
    std::uint16_t port = 0;
    if (::read(ready[0], &port, sizeof port) == sizeof port) port_ = port;
    ::close(ready[0]);
  }
  ~OtherUsersListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (data_ >= 0) ::close(data_);
  }
  std::uint32_t port() const { return port_; }
  // Everything that connections brought so far.
  std::string received() const {
    std::string text;
    pollfd in{data_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&in, 1, 0) > 0 && (in.revents & POLLIN)) {
      const ssize_t n = ::read(data_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int data_ = -1;
  std::uint32_t port_ = 0;
};

// Who holds a port that the server was told to use: another local user, or
// another program of this user (this test process).
enum class Holder { AnotherUser, AnotherProgram };

std::string holder_name(Holder holder) { return holder == Holder::AnotherUser ? "AnotherUser" : "AnotherProgram"; }
void PrintTo(Holder holder, std::ostream* out) { *out << holder_name(holder); }

class ReadinessOnATakenPort : public Readiness, public ::testing::WithParamInterface<Holder> {};

// The port was chosen, then taken before the server could bind it. The
// program that holds it would get the server's credentials with the first
// health request (and answer 200 to it); it gets nothing, and the wait ends
// at once with a clear failure.
TEST_P(ReadinessOnATakenPort, TheHolderGetsNoCredentialsAndTheWaitFails) {
  std::unique_ptr<OtherUsersListener> other;
  std::unique_ptr<test::TcpListener> own;
  std::function<std::string()> received;
  if (GetParam() == Holder::AnotherUser) {
    const auto user = OtherUsersListener::other_user();
    if (!user) GTEST_SKIP() << "only root can act as another user";
    other = std::make_unique<OtherUsersListener>(*user);
    ASSERT_NE(other->port(), 0u);
    port = other->port();
    received = [&] { return other->received(); };
  } else {
    own = std::make_unique<test::TcpListener>("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    port = own->port();
    received = [&] {
      std::string all;
      for (const auto& connection : own->connections()) all += connection.received;
      return all;
    };
  }
  // The server sleeps instead of failing to bind, so only the holder is there.
  ::setenv("STANDIN_LISTEN_DELAY_MS", "60000", 1);
  auto started = start_server(app, "127.0.0.1", port, "the-password");
  ASSERT_TRUE(started) << started.error();
  app.manage(std::make_shared<ServerState>(started->child));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const auto result = outcome(*started);
  EXPECT_EQ(result, ReadyResult(std::unexpected(foreign_listener_text(url)))) << (result ? "ready" : result.error());
  EXPECT_EQ(foreign_listener_text(url),
            "Another program listens at " + url + ", so the server cannot; the server's credentials were not sent to it");
  const auto errors = CaptureLog::get().with_message(
      "Another program listens where the server should; the credentials are not sent to it");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::Error);
  EXPECT_EQ(errors[0].target, "quorvel_command_lib::server");
  EXPECT_EQ(errors[0].field("url"), url);
  EXPECT_FALSE(errors[0].field("holder").empty());
  EXPECT_TRUE(CaptureLog::get().with_message("Server ready").empty());
  EXPECT_EQ(received(), "");
  kill_sidecar(app);
}

INSTANTIATE_TEST_SUITE_P(Holders, ReadinessOnATakenPort,
                         ::testing::Values(Holder::AnotherUser, Holder::AnotherProgram),
                         [](const auto& info) { return holder_name(info.param); });

// The listener checks themselves: nobody on a free port, a program outside
// the unit, then the unit's own server once it listens.
TEST(ListenerOwner, TellsTheUnitsListenerFromEveryOtherOne) {
  for (const char* var : {"STANDIN_LISTEN_DELAY_MS", "STANDIN_EXIT_CODE"}) ::unsetenv(var);
  const auto free_port = static_cast<std::uint16_t>(*pick_server_port());
  EXPECT_EQ(platform::loopback_listener_owner(free_port, ::getpid()).owner, platform::ListenerOwner::Nobody);

  test::TcpListener mine;
  const auto taken = static_cast<std::uint16_t>(mine.port());
  // A unit whose server sleeps before it listens.
  auto spawned = platform::ChildProcess::spawn({test::stand_in_path().string(),
                                                {"serve", "--port", std::to_string(free_port)},
                                                {{"STANDIN_LISTEN_DELAY_MS", "60000"}}});
  ASSERT_TRUE(spawned) << spawned.error();
  const int unit = (*spawned)->unit_pid();
  const auto outside = platform::loopback_listener_owner(taken, unit);
  EXPECT_EQ(outside.owner, platform::ListenerOwner::Foreign);
  EXPECT_NE(outside.holder, "");
  // Without a unit, this user's listeners count as the owner's.
  EXPECT_EQ(platform::loopback_listener_owner(taken, std::nullopt).owner, platform::ListenerOwner::Unit);

  const auto server_port = static_cast<std::uint16_t>(*pick_server_port());
  auto server = platform::ChildProcess::spawn(
      {test::stand_in_path().string(), {"serve", "--hostname", "127.0.0.1", "--port", std::to_string(server_port)}, {}});
  ASSERT_TRUE(server) << server.error();
  EXPECT_TRUE(test::eventually(
      [&] {
        return platform::loopback_listener_owner(server_port, (*server)->unit_pid()).owner ==
               platform::ListenerOwner::Unit;
      },
      10s));
  // Seen from another unit, the same listener is foreign.
  EXPECT_EQ(platform::loopback_listener_owner(server_port, unit).owner, platform::ListenerOwner::Foreign);
}

TEST(ReadinessWait, AMonitorThatEndsWithoutATerminationGivesThePlainText) {
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  // Nobody listens on the port; the wait keeps trying until the sender goes.
  const auto port = *pick_server_port();
  auto wait = async::spawn_task(executor, wait_for_server_ready("http://127.0.0.1:" + std::to_string(port), "pw",
                                                                std::move(exit_rx), std::chrono::steady_clock::now(), kOurs));
  EXPECT_FALSE(test::run_sync(wait.join_for(300ms)).has_value());
  { auto gone = std::move(exit_tx); }
  EXPECT_EQ(test::run_sync(wait.join()),
            async::TaskOutcome<ReadyResult>(ReadyResult(std::unexpected("Sidecar terminated before becoming healthy"))));
}

TEST(ReadinessWait, AServerThatAcceptsButNeverAnswersCostsOneAttemptOf7Seconds) {
  test::TcpListener silent;  // accepts, reads, never answers
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  auto wait = async::spawn_task(executor, wait_for_server_ready("http://127.0.0.1:" + std::to_string(silent.port()),
                                                                "pw", std::move(exit_rx), std::chrono::steady_clock::now(), kOurs));
  // The first attempt gives up on its own (it closes the connection) and the
  // next one starts on a new connection.
  ASSERT_TRUE(silent.wait_until([](const auto& c) { return c.size() >= 2; }, 60s));
  const auto connections = silent.connections();
  ASSERT_TRUE(connections[0].closed.has_value());
  EXPECT_LE(*connections[0].closed, connections[1].opened);
  EXPECT_NE(connections[0].received.find("GET /global/health"), std::string::npos);
  // Not sooner than its limit allows (with room for clock granularity).
  EXPECT_GE(*connections[0].closed - connections[0].opened, 6s);
  EXPECT_FALSE(test::run_sync(wait.join_for(10ms)).has_value());
  exit_tx.send(ChildExit{0, std::nullopt});
  EXPECT_EQ(test::run_sync(wait.join()),
            async::TaskOutcome<ReadyResult>(
                ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=Some(0) signal=None)"))));
}

TEST(ReadinessWait, AnUnparsableBaseUrlOnlyFailsAttempts) {
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  auto wait = async::spawn_task(executor,
                                wait_for_server_ready("not a url", "pw", std::move(exit_rx), std::chrono::steady_clock::now(), kOurs));
  EXPECT_FALSE(test::run_sync(wait.join_for(300ms)).has_value());
  exit_tx.send(ChildExit{7, std::nullopt});
  EXPECT_EQ(test::run_sync(wait.join()),
            async::TaskOutcome<ReadyResult>(
                ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=Some(7) signal=None)"))));
}

}  // namespace
}  // namespace qv::shell
