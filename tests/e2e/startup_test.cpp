// From launch to a healthy server and an open main window: the real
// executable under Xvfb with the stand-in server beside it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/app_run.hpp"
#include "support/tcp_listener.hpp"
#include "../support/param_names.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppRun;

constexpr const char* kDebugLog = "quorvel_command_lib=debug,framework=debug";
constexpr const char* kPageConnected = "request GET /global/health origin=quorvel-app://localhost status=200";

// Whether the display shows a window of exactly this size that belongs to
// process `pid`.
bool window_of_size_shown(pid_t pid, int width, int height) {
  return std::ranges::any_of(test::windows_of(pid),
                             [&](const auto& w) { return w.size == test::WindowSize{width, height}; });
}

void create_database(const AppRun& run) {
  fs::create_directories(run.data_home() / "quorvel-go");
  std::ofstream(run.data_home() / "quorvel-go" / "quorvel.db") << "db";
}

// The log lines in the order they appear.
bool in_order(const std::string& log, std::initializer_list<std::string_view> lines) {
  std::size_t at = 0;
  for (auto line : lines) {
    at = log.find(line, at);
    if (at == std::string::npos) return false;
  }
  return true;
}

TEST(Startup, WithADatabaseTheMainWindowOpensAndThePageConnects) {
  AppRun run(QUORVEL_EXE_PATH, {{"QUORVEL_LOG", kDebugLog}, {"NO_COLOR", "1"}});
  create_database(run);
  run.start();
  ASSERT_TRUE(run.wait_for_log("Loading done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_log(kPageConnected)) << run.log_text();
  const std::string log = run.log_text();
  EXPECT_TRUE(in_order(log, {"Initializing Quorvel Go", "Spawning sidecar on http://127.0.0.1:",
                             "Sidecar health check OK", "Loading done"}))
      << log;
  EXPECT_NE(log.find("window created label=main page=/"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sqlite file not found"), std::string::npos);
  EXPECT_EQ(log.find("Showing loading window"), std::string::npos);
  EXPECT_FALSE(window_of_size_shown(run.process().pid(), 640, 480));
  // The password never reaches the log.
  EXPECT_EQ(log.find("QUORVEL_SERVER_PASSWORD"), std::string::npos);

  const auto status = run.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(in_order(run.log_text(), {"Received Exit", "Killed server"}));
}

TEST(Startup, ASlowMigrationShowsTheLoadingWindowUntilStartUpIsDone) {
  AppRun run(QUORVEL_EXE_PATH,
             {{"QUORVEL_LOG", kDebugLog}, {"NO_COLOR", "1"}, {"STANDIN_MIGRATION_STEP_MS", "700"}});
  run.start();
  ASSERT_TRUE(run.wait_for_log("Showing loading window for SQLite migration")) << run.log_text();
  const pid_t pid = run.process().pid();
  EXPECT_TRUE(test::eventually([pid] { return window_of_size_shown(pid, 640, 480); }, 30s));
  ASSERT_TRUE(run.wait_for_log("Loading done")) << run.log_text();
  // The main page reports the end of start-up; then the loading window goes.
  EXPECT_TRUE(test::eventually([pid] { return !window_of_size_shown(pid, 640, 480); }, 30s));
  const std::string log = run.log_text();
  // The health check runs beside the windows: on a loaded machine it may end
  // before the main window exists, so only its place before "Loading done"
  // is fixed.
  EXPECT_TRUE(in_order(log, {"Sqlite file not found, waiting for migration path=", "Showing loading window",
                             "window created label=loading", "window created label=main", "Loading done"}))
      << log;
  EXPECT_TRUE(in_order(log, {"Sidecar health check OK", "Loading done"})) << log;
  EXPECT_TRUE(run.wait_for_log(kPageConnected));
  ASSERT_TRUE(run.stop().has_value());
}

struct FailingServer {
  const char* name;
  bool database;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class StartupWithAFailingServer : public ::testing::TestWithParam<FailingServer> {};

// Start-up still ends when the server never becomes healthy.
TEST_P(StartupWithAFailingServer, StillEnds) {
  auto env = GetParam().env;
  env.emplace_back("NO_COLOR", "1");
  AppRun run(QUORVEL_EXE_PATH, env);
  if (GetParam().database) create_database(run);
  run.start();
  ASSERT_TRUE(run.wait_for_log("Loading done")) << run.log_text();
  const std::string log = run.log_text();
  EXPECT_TRUE(in_order(log, {"Sidecar terminated", "Sidecar health check failed: ", "Loading done"})) << log;
  ASSERT_TRUE(run.stop().has_value());
}

QV_PRINT_CASES_BY_NAME(FailingServer)
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupWithAFailingServer,
    ::testing::Values(FailingServer{"ExitsAtOnce", true, {{"STANDIN_EXIT_CODE", "3"}}},
                      FailingServer{"DiesMidMigration", false, {{"STANDIN_MIGRATION_EXIT", "4"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, ThePageConnectsToASlowServerOnceItListens) {
  // The page asks for the connection data at once, before the server is
  // healthy, and keeps checking until the server answers.
  AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}, {"STANDIN_LISTEN_DELAY_MS", "2500"}});
  create_database(run);
  run.start();
  ASSERT_TRUE(run.wait_for_log("Sidecar health check OK")) << run.log_text();
  EXPECT_TRUE(run.wait_for_log(kPageConnected)) << run.log_text();
  ASSERT_TRUE(run.stop().has_value());
}

TEST(Startup, AnotherProgramOnTheNamedPortGetsNoCredentials) {
  // It answers every request with 200, as a health route would.
  test::TcpListener foreign("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}, {"QUORVEL_PORT", std::to_string(foreign.port())}});
  create_database(run);
  run.start();
  // The shell and the page both reach the real server on another port.
  ASSERT_TRUE(run.wait_for_log("Sidecar health check OK")) << run.log_text();
  EXPECT_TRUE(run.wait_for_log(kPageConnected)) << run.log_text();
  EXPECT_NE(run.log_text().find("QUORVEL_PORT names a port that cannot be listened on; choosing a free port instead"),
            std::string::npos);
  EXPECT_EQ(run.log_text().find("Spawning sidecar on http://127.0.0.1:" + std::to_string(foreign.port())),
            std::string::npos);
  ASSERT_TRUE(run.stop().has_value());
  for (const auto& connection : foreign.connections())
    EXPECT_EQ(connection.received.find("Authorization"), std::string::npos) << connection.received;
  EXPECT_TRUE(foreign.connections().empty());
}

// Whether something accepts connections on 127.0.0.1:`port`.
bool accepts_connections(std::uint32_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

TEST(Startup, AStandardOutputThatNobodyReadsHoldsUpNeitherLoggingNorTheExit) {
  // The server writes 4 MB of output, which the shell logs line by line: far
  // more than a pipe holds.
  AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}, {"STANDIN_OUTPUT_MB", "4"}});
  create_database(run);
  // The run's standard output is a pipe that is held open and never read.
  const fs::path fifo = run.home() / "stdout.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  run.start();
  ASSERT_TRUE(run.wait_for_log("output done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_log("Loading done")) << run.log_text();
  std::smatch port;
  const std::string log = run.log_text();
  ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(Spawning sidecar on http://127\.0\.0\.1:(\d+))"))) << log;
  const auto server_port = static_cast<std::uint32_t>(std::stoul(port[1]));
  EXPECT_TRUE(accepts_connections(server_port));

  const auto status = run.stop();
  ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the shell";
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(in_order(run.log_text(), {"Received Exit", "Killed server"}));
  EXPECT_TRUE(test::eventually([&] { return !accepts_connections(server_port); }, 10s));
  ::close(reader);
}

TEST(Startup, InWslModeTheServerRunsThroughTheLaunchScript) {
  AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}});
  create_database(run);
  // The settings store turns WSL mode on; the server is already installed
  // where the launch script looks for it.
  fs::create_directories(run.data_home() / "com.quorvel.go");
  std::ofstream(run.data_home() / "com.quorvel.go" / "quorvel-command.settings.dat") << R"({"wslEnabled":true})";
  const fs::path installed = run.home() / ".quorvel-go" / "bin" / "quorvel-go";
  fs::create_directories(installed.parent_path());
  fs::copy_file(fs::path(QUORVEL_EXE_PATH).parent_path() / "quorvel-cli", installed);
  run.start();
  ASSERT_TRUE(run.wait_for_log("Sidecar health check OK")) << run.log_text();
  EXPECT_TRUE(run.wait_for_log(kPageConnected)) << run.log_text();
  ASSERT_TRUE(run.stop().has_value());
}

}  // namespace
}  // namespace qv
