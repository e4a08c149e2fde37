// The readiness wait against the stand-in server: success, refusals that
// keep it trying, and the server's end before it became healthy.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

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

TEST_F(Readiness, AWrongPasswordIsRefusedLikeAnyOtherStatus) {
  auto server = start();
  ASSERT_TRUE(outcome(server));  // the right password is accepted
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  auto wrong = async::spawn_task(executor, wait_for_server_ready("http://127.0.0.1:" + std::to_string(port), "wrong",
                                                                 std::move(exit_rx), std::chrono::steady_clock::now()));
  EXPECT_FALSE(test::run_sync(wrong.join_for(500ms)).has_value());
  exit_tx.send(ChildExit{0, std::nullopt});
  EXPECT_FALSE(test::run_sync(wrong.join()).value());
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

TEST(ReadinessWait, AMonitorThatEndsWithoutATerminationGivesThePlainText) {
  auto executor = async::Runtime::global().executor();
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(executor);
  // Nobody listens on the port; the wait keeps trying until the sender goes.
  const auto port = *pick_server_port();
  auto wait = async::spawn_task(executor, wait_for_server_ready("http://127.0.0.1:" + std::to_string(port), "pw",
                                                                std::move(exit_rx), std::chrono::steady_clock::now()));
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
                                                                "pw", std::move(exit_rx), std::chrono::steady_clock::now()));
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
                                wait_for_server_ready("not a url", "pw", std::move(exit_rx), std::chrono::steady_clock::now()));
  EXPECT_FALSE(test::run_sync(wait.join_for(300ms)).has_value());
  exit_tx.send(ChildExit{7, std::nullopt});
  EXPECT_EQ(test::run_sync(wait.join()),
            async::TaskOutcome<ReadyResult>(
                ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=Some(7) signal=None)"))));
}

}  // namespace
}  // namespace qv::shell
