// Supervision of the server child: the line readers, the migration line
// protocol, the output monitor's log lines and kill_sidecar.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "shell/cli/event_stream.hpp"
#include "shell/cli/launch.hpp"
#include "shell/cli/port.hpp"
#include "shell/cli/supervision.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/server.hpp"
#include "test_support.hpp"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;
using test::CaptureLog;

// Records the payloads of "sqlite-migration-progress".
struct ProgressEvents {
  explicit ProgressEvents(const framework::AppHandle& app) {
    app.listen("sqlite-migration-progress", [this](const std::string& payload) {
      std::lock_guard lock(mutex);
      payloads.push_back(payload);
    });
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return payloads;
  }
  std::mutex mutex;
  std::vector<std::string> payloads;
};

TEST(MigrationLines, ProtocolTable) {
  struct Case {
    std::string line;
    bool passed;          // handed on as an ordinary line
    std::string emitted;  // payload, or empty for none
  };
  const Case cases[] = {
      {"sqlite-migration:42", false, R"({"type":"InProgress","value":42})"},
      {"sqlite-migration:  42 \t", false, R"({"type":"InProgress","value":42})"},
      {"sqlite-migration:+42", false, R"({"type":"InProgress","value":42})"},
      {"sqlite-migration:007", false, R"({"type":"InProgress","value":7})"},
      {"sqlite-migration:255", false, R"({"type":"InProgress","value":255})"},
      {"sqlite-migration:\u00a042\u00a0", false, R"({"type":"InProgress","value":42})"},
      {"sqlite-migration:256", false, ""},
      {"sqlite-migration:-1", false, ""},
      {"sqlite-migration:abc", false, ""},
      {"sqlite-migration:", false, ""},
      {"sqlite-migration:+", false, ""},
      {"sqlite-migration:4 2", false, ""},
      {"sqlite-migration:DONE", false, ""},
      {"SQLITE-MIGRATION:5", true, ""},
      {" sqlite-migration:5", true, ""},
      {"sqlite-migration", true, ""},
      {"ordinary line", true, ""},
  };
  for (const bool on_stderr : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line + (on_stderr ? " (stderr)" : " (stdout)"));
      auto app = test::make_app();
      ProgressEvents progress(app);
      auto [tx, rx] = async::make_channel<CliEvent>(async::Runtime::global().executor(), 1);
      CliEventStream stream{app, false, std::move(rx)};
      const CliEvent event = on_stderr ? CliEvent(StderrLine{c.line}) : CliEvent(StdoutLine{c.line});
      EXPECT_EQ(filter_migration_lines(stream, event).has_value(), c.passed);
      EXPECT_EQ(progress.get(), c.emitted.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.emitted});
    }
  }
}

TEST(MigrationLines, AfterDoneEveryLineIsOrdinary) {
  auto app = test::make_app();
  ProgressEvents progress(app);
  auto [tx, rx] = async::make_channel<CliEvent>(async::Runtime::global().executor(), 1);
  CliEventStream stream{app, false, std::move(rx)};
  EXPECT_FALSE(filter_migration_lines(stream, StdoutLine{"sqlite-migration:10"}));
  EXPECT_FALSE(filter_migration_lines(stream, StderrLine{"sqlite-migration: done "}));
  EXPECT_TRUE(stream.migration_done);
  EXPECT_TRUE(filter_migration_lines(stream, StdoutLine{"sqlite-migration:50"}));
  EXPECT_TRUE(filter_migration_lines(stream, StdoutLine{"sqlite-migration:done"}));
  EXPECT_TRUE(filter_migration_lines(stream, Terminated{}));
  EXPECT_EQ(progress.get(), (std::vector<std::string>{R"({"type":"InProgress","value":10})", R"({"type":"Done"})"}));
}

// Feeds `bytes` through a real pipe into one reader and collects its events.
// `written` (when given) receives how many bytes the writer got into the
// pipe before it saw the end of the reader.
std::vector<CliEvent> read_lines(const std::string& bytes, OutputStream which = OutputStream::Stdout,
                                 std::size_t* written = nullptr) {
  // A closed read end must show as EPIPE here, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::size_t done = 0;
  std::thread writer([fd = fds[1], &bytes, &done] {
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 3000));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto [tx, rx] = async::make_channel<CliEvent>(async::Runtime::global().executor(), 256);
  async::spawn_task(async::Runtime::global().executor(), forward_child_lines(fds[0], which, std::move(tx)));
  auto collect = [](async::Receiver<CliEvent> rx) -> asio::awaitable<std::vector<CliEvent>> {
    std::vector<CliEvent> out;
    while (auto e = co_await rx.recv()) out.push_back(std::move(*e));
    co_return out;
  };
  auto events = test::run_sync(collect(std::move(rx)));
  writer.join();
  if (written != nullptr) *written = done;
  return events;
}

std::vector<std::string> texts(const std::vector<CliEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (auto* l = std::get_if<StdoutLine>(&e)) out.push_back("out:" + l->line);
    if (auto* l = std::get_if<StderrLine>(&e)) out.push_back("err:" + l->line);
    if (auto* l = std::get_if<CliError>(&e)) out.push_back("error:" + l->text);
  }
  return out;
}

TEST(LineReader, SplitsLinesAsTheServerWroteThem) {
  EXPECT_EQ(texts(read_lines("a\r\nb\n\nc")), (std::vector<std::string>{"out:a", "out:b", "out:", "out:c"}));
  EXPECT_EQ(texts(read_lines("x\ry\r\r\nlast\r")), (std::vector<std::string>{"out:x\ry\r", "out:last\r"}));
  EXPECT_EQ(texts(read_lines("")), std::vector<std::string>{});
  EXPECT_EQ(texts(read_lines("grüße\n", OutputStream::Stderr)), std::vector<std::string>{"err:grüße"});
  // Lines longer than the 8 KiB buffer arrive whole.
  const std::string long_line(20000, 'x');
  EXPECT_EQ(texts(read_lines(long_line + "\n" + long_line)),
            (std::vector<std::string>{"out:" + long_line, "out:" + long_line}));
}

TEST(LineReader, InvalidUtf8IsOneErrorAndTheRestOfTheStreamIsDrained) {
  // Far more than a pipe holds follows the bad line: the writer must get all
  // of it out (no EPIPE, no blocking), and none of it is forwarded.
  const std::string tail = [] {
    std::string t;
    for (int i = 0; i < 20000; ++i) t += "later line " + std::to_string(i) + "\n";
    return t;
  }();
  const std::string bytes = "ok\nbad \xff\xfe\n" + tail;
  std::size_t written = 0;
  EXPECT_EQ(texts(read_lines(bytes, OutputStream::Stderr, &written)),
            (std::vector<std::string>{"err:ok", "error:stream did not contain valid UTF-8"}));
  EXPECT_EQ(written, bytes.size());
  // A multi-byte character split across reads is fine; a truncated one at
  // the very end is not.
  EXPECT_EQ(texts(read_lines(std::string(8191, 'a') + "é\n")),
            (std::vector<std::string>{"out:" + std::string(8191, 'a') + "é"}));
  EXPECT_EQ(texts(read_lines("end \xc3")), (std::vector<std::string>{"error:stream did not contain valid UTF-8"}));
}

// Long runs of one character written as "<c>*<count>", so that a failure
// prints something readable.
std::vector<std::string> run_lengths(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t j = i;
      while (j < line.size() && line[j] == line[i]) ++j;
      if (j - i > 8) {
        text += line[i] + std::string("*") + std::to_string(j - i);
      } else {
        text.append(line, i, j - i);
      }
      i = j;
    }
    out.push_back(text);
  }
  return out;
}

TEST(LineReader, LinesLongerThanOneMebibyteArriveInParts) {
  const std::size_t max = kMaxLineBytes;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string a_max(max, 'a');
  const Case cases[] = {
      {"exactly the limit", a_max + "\nnext\n", {"out:" + a_max, "out:next"}},
      {"one byte over, with a line feed", a_max + "b\nnext", {"out:" + a_max, "out:b", "out:next"}},
      {"no line feed at all", a_max + a_max + "tail", {"out:" + a_max, "out:" + a_max, "out:tail"}},
      // The cut never splits a character: é moves to the next part whole.
      {"a character across the limit", std::string(max - 1, 'a') + "é\n",
       {"out:" + std::string(max - 1, 'a'), "out:é"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_lengths(texts(read_lines(c.bytes))), run_lengths(c.lines));
  }
}

// The reader's own use of memory: peak resident memory of this process, in
// KiB, reset to the current use first where the kernel allows it.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST(LineReader, A50MegabyteLineWithoutLineFeedKeepsMemoryBounded) {
  constexpr std::size_t kTotal = 50u * 1024 * 1024 + 123;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // "5" resets the peak to the current use; where that is refused the peak
  // is compared with the current use, which can only overstate the growth.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = current_rss_kib();

  std::thread writer([fd = fds[1]] {
    const std::string chunk(64 * 1024, 'x');  // written again and again: the test holds no 50 MB itself
    std::size_t done = 0;
    while (done < kTotal) {
      const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), kTotal - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  // The reader and its consumer on this thread alone, so that the measure is
  // the reader's memory and not the allocator's caches of many threads; a
  // channel of one keeps the consumer from hiding a backlog of parts.
  asio::io_context io;
  auto [tx, rx] = async::make_channel<CliEvent>(io.get_executor(), 1);
  asio::co_spawn(io, forward_child_lines(fds[0], OutputStream::Stdout, std::move(tx)), asio::detached);
  struct Seen {
    std::size_t parts = 0, bytes = 0, longest = 0;
    bool only_x = true;
  };
  auto count = [](async::Receiver<CliEvent> rx) -> asio::awaitable<Seen> {
    Seen seen;
    while (auto e = co_await rx.recv()) {
      const auto* line = std::get_if<StdoutLine>(&*e);
      if (line == nullptr) continue;
      ++seen.parts;
      seen.bytes += line->line.size();
      seen.longest = std::max(seen.longest, line->line.size());
      seen.only_x = seen.only_x && line->line.find_first_not_of('x') == std::string::npos;
    }
    co_return seen;
  };
  Seen seen;
  asio::co_spawn(io, count(std::move(rx)), [&seen](std::exception_ptr, Seen result) { seen = result; });
  io.run();
  writer.join();
  const long growth_kib = peak_rss_kib() - before;
  RecordProperty("peak_growth_kib", static_cast<int>(growth_kib));

  EXPECT_EQ(seen.bytes, kTotal);
  EXPECT_EQ(seen.parts, 51u);
  EXPECT_EQ(seen.longest, kMaxLineBytes);
  EXPECT_TRUE(seen.only_x);
  // Unbounded, the line alone (and its copy) would take 100 MB and more.
  EXPECT_LT(growth_kib, 16 * 1024) << "peak resident memory grew by " << growth_kib << " KiB";
}

// The server started for real through start_server, in a temporary home.
class Supervision : public ::testing::Test {
 protected:
  void SetUp() override { CaptureLog::get().clear(); }
  test::TempHome home;
  framework::AppHandle app = test::make_app();

  StartedServer start(bool store_state = true) {
    auto started = start_server(app, "127.0.0.1", *pick_server_port(), "secret-password");
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (store_state) app.manage(std::make_shared<ServerState>(started->child));
    return std::move(*started);
  }
  void make_database() const {
    std::filesystem::create_directories(home.data() / "quorvel-go");
    std::ofstream(home.data() / "quorvel-go" / "quorvel.db") << "";
  }
  static bool in_sidecar_span(const test::LoggedEvent& e) {
    return e.spans == std::vector<std::string>{"sidecar"} && e.target == "quorvel_command_lib::cli";
  }
};

TEST_F(Supervision, OutputIsLoggedAndTheExitReportedOnce) {
  make_database();
  ::setenv("STANDIN_EXIT_CODE", "3", 1);
  auto server = start();
  auto& log = CaptureLog::get();
  ASSERT_TRUE(log.wait_for("Sidecar terminated"));
  // Lines still in flight may follow the termination.
  ASSERT_TRUE(log.wait_for("stand-in server exiting with code 3"));
  const auto line = log.with_message("stand-in server exiting with code 3");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, log::Level::Info);
  EXPECT_TRUE(in_sidecar_span(line[0]));
  const auto end = log.with_message("Sidecar terminated");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_TRUE(in_sidecar_span(end[0]));
  EXPECT_EQ(end[0].field("code"), "Some(3)");
  EXPECT_EQ(end[0].field("signal"), "None");
  EXPECT_EQ(test::run_sync(server.ready.join()),
            async::TaskOutcome<ReadyResult>(
                ReadyResult(std::unexpected("Sidecar terminated before becoming healthy (code=Some(3) signal=None)"))));
}

TEST_F(Supervision, InvalidUtf8OnStandardErrorIsOneErrorAndTheServerLivesOn) {
  make_database();
  // The stand-in goes on writing 2 MB to standard error after its bad line,
  // and only then to standard output and on to listening.
  ::setenv("STANDIN_BAD_UTF8", "1", 1);
  auto server = start();
  auto& log = CaptureLog::get();
  ASSERT_TRUE(test::run_sync(server.ready.join()).value());
  ASSERT_TRUE(log.wait_for("stdout goes on"));
  const auto errors = log.with_message("stream did not contain valid UTF-8");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::Error);
  EXPECT_TRUE(in_sidecar_span(errors[0]));
  // What followed the bad line was read and dropped, not logged.
  for (const auto& e : log.events()) EXPECT_FALSE(e.message.starts_with("yyyy"));
  EXPECT_TRUE(log.with_message("Sidecar terminated").empty());
  kill_sidecar(app);
  EXPECT_TRUE(log.wait_for("Sidecar terminated"));
}

TEST_F(Supervision, MigrationLinesBecomeProgressEventsOnEitherStream) {
  for (const char* stream : {"stdout", "stderr"}) {
    SCOPED_TRACE(stream);
    CaptureLog::get().clear();
    std::filesystem::remove_all(home.data() / "quorvel-go");
    ::setenv("STANDIN_MIGRATION_STREAM", stream, 1);
    auto local_app = test::make_app();
    ProgressEvents progress(local_app);
    auto started = start_server(local_app, "127.0.0.1", *pick_server_port(), "pw");
    ASSERT_TRUE(started);
    const auto ready = test::run_sync(started->ready.join()).value();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(progress.get(), (std::vector<std::string>{
                                  R"({"type":"InProgress","value":0})", R"({"type":"InProgress","value":25})",
                                  R"({"type":"InProgress","value":50})", R"({"type":"InProgress","value":75})",
                                  R"({"type":"InProgress","value":100})", R"({"type":"Done"})"}));
    for (const auto& e : CaptureLog::get().events()) EXPECT_FALSE(e.message.starts_with("sqlite-migration:"));
    (void)child_kill_request(started->child);
    EXPECT_TRUE(CaptureLog::get().wait_for("Sidecar terminated"));
  }
}

TEST_F(Supervision, KillSidecarStopsTheServerAndEverythingItStarted) {
  make_database();
  const std::string marker = test::unique_marker();
  test::set_env(marker);
  ::setenv("STANDIN_SPAWN_DESCENDANTS", "2", 1);
  auto server = start();
  ASSERT_TRUE(test::run_sync(server.ready.join()).value());
  // The unit's init, the server and its two descendants, one of them
  // detached through setsid.
  ASSERT_TRUE(test::eventually([&] { return test::processes_with_env(marker).size() == 4; }));
  auto& log = CaptureLog::get();

  kill_sidecar(app);
  ASSERT_EQ(log.with_message("Killed server").size(), 1u);
  EXPECT_EQ(log.with_message("Killed server")[0].target, "quorvel_command_lib");
  ASSERT_TRUE(log.wait_for("Sidecar terminated"));
  const auto end = log.with_message("Sidecar terminated");
  // Linux reports the signal that ended the server (Windows: code=Some(1)).
  EXPECT_EQ(end[0].field("code"), "None");
  EXPECT_EQ(end[0].field("signal"), "Some(9)");
  if (platform::available_containment() == platform::Containment::PidNamespace) {
    EXPECT_TRUE(test::wait_no_processes_with_env(marker));
  }

  kill_sidecar(app);
  kill_sidecar(app);
  EXPECT_EQ(log.with_message("Server state missing").size(), 2u);
  EXPECT_EQ(log.with_message("Killed server").size(), 1u);
}

TEST_F(Supervision, KillBeforeTheStateIsStored) {
  kill_sidecar(app);
  EXPECT_EQ(CaptureLog::get().with_message("Server not running").size(), 1u);
}

TEST_F(Supervision, KillAfterTheServerExitedByItself) {
  make_database();
  ::setenv("STANDIN_EXIT_CODE", "0", 1);
  auto server = start();
  auto& log = CaptureLog::get();
  // The watcher has ended once the request cannot even be queued.
  ASSERT_TRUE(test::eventually([&] {
    return child_kill_request(server.child) == std::expected<void, std::string>(std::unexpected("channel closed"));
  }));
  const auto terminated = log.with_message("Sidecar terminated").size();
  kill_sidecar(app);
  EXPECT_EQ(log.with_message("Killed server").size(), 1u);
  EXPECT_EQ(log.with_message("Sidecar terminated").size(), terminated);
}

TEST_F(Supervision, ASecondQueuedRequestFindsNoCapacity) {
  make_database();
  ::setenv("STANDIN_LISTEN_DELAY_MS", "60000", 1);
  auto server = start(false);
  // Until the watcher takes the first request, a second one has no room;
  // whichever way the race goes, the error texts are these two.
  auto first = child_kill_request(server.child);
  auto second = child_kill_request(server.child);
  EXPECT_TRUE(first);
  if (!second) {
    EXPECT_EQ(second.error(), "no available capacity");
  }
  EXPECT_TRUE(CaptureLog::get().wait_for("Sidecar terminated"));
}

}  // namespace
}  // namespace qv::shell
