// Benchmarks of the server supervision, against the stand-in server:
//   BM_PickServerPort        the free-port choice (bind, probe, close)
//   BM_KillTreeGone          kill_sidecar until no process of the server's tree is left
//   BM_ListeningToReady      the server starts listening -> "Server ready" is logged
//   BM_OutputFlood           100 MB of output lines through the readers and the monitor,
//                            with the shell's resident memory before and after
// Log lines go through the shell's real subscriber (standard output to
// /dev/null, the file writer to a temporary file).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "async/runtime.hpp"
#include "framework/app_core.hpp"
#include "framework/events.hpp"
#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/subscriber.hpp"
#include "shell/cli/port.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/server.hpp"
#include "shell/types.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Forwards to the shell's subscriber and notes when chosen messages pass.
class Timestamps : public qv::log::Subscriber {
 public:
  // Wraps the real subscriber, so the measured runs still pay for filtering, formatting and
  // writing the log lines.
  explicit Timestamps(std::shared_ptr<qv::log::Subscriber> inner) : inner_(std::move(inner)) {}
  bool enabled(qv::log::Level level, std::string_view target) const override { return inner_->enabled(level, target); }
  void on_event(const qv::log::Event& event) override {
    // Forwarded before the mutex is taken, so threads that log do not queue up behind this class
    // while the inner subscriber works.
    inner_->on_event(event);
    const std::string_view m = event.message;
    if (m == "Server ready" || m == "Sidecar terminated" || m == "output done" || m.starts_with("listening on")) {
      std::lock_guard lock(mutex_);
      // Keeps a copy of the first 12 bytes, so "listening on" matches whatever address follows it
      // and "Sidecar terminated" is stored as "Sidecar term". The time is taken here, not when a
      // waiter wakes up.
      seen_.emplace_back(std::string(m.substr(0, 12)), Clock::now());
      changed_.notify_all();
    }
  }
  // Needed before each new server: wait returns the oldest match, which would otherwise come from
  // the previous round.
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // The time `message` (its first 12 bytes) was logged, waiting for it.
  Clock::time_point wait(const std::string& message) {
    std::unique_lock lock(mutex_);
    Clock::time_point at{};
    // A message logged before this call is found at once, so waits may start late. After 60
    // seconds without a match, the result is the clock's zero time point.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& [m, t] : seen_)
        if (m == message.substr(0, 12)) {
          at = t;
          return true;
        }
      return false;
    });
    return at;
  }

 private:
  std::shared_ptr<qv::log::Subscriber> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

// Set in main before any benchmark runs; the object is owned there.
Timestamps* g_log = nullptr;
std::filesystem::path g_home;

qv::framework::AppHandle make_app() {
  auto core = std::make_shared<qv::framework::AppCore>();
  core->context.version = "4.2.1";
  core->context.identifier = "com.quorvel.go";
  qv::framework::AppHandle app(core);
  qv::framework::TypedEvents events;
  events.event<qv::shell::SqliteMigrationProgress>("sqlite-migration-progress");
  app.manage(std::make_shared<qv::framework::TypedEvents>(std::move(events)));
  return app;
}

// Counts the processes started with this marker in their environment. The zero byte after the
// marker stops a value such as 12 from matching 123. Entries of /proc that are not processes, or
// that cannot be read, give empty text and do not count. The benchmark itself is not counted
// either, as environ does not show variables set after a program has started.
std::size_t processes_with_env(const std::string& marker) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string env = text.str();
    if (env.find(marker + '\0') != std::string::npos || env.ends_with(marker)) ++n;
  }
  return n;
}

// Takes the field name with its colon. The number is read past the leading blanks and up to the
// unit, so "VmRSS:   20480 kB" gives 20480. The result is -1 if there is no such line.
long rss_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Servers are configured through the environment, so each benchmark that starts one clears these
// both before and after itself; a leftover value would change the next one.
void clear_standin_env() {
  for (const char* v : {"STANDIN_SPAWN_DESCENDANTS", "STANDIN_LISTEN_DELAY_MS", "STANDIN_OUTPUT_MB"}) ::unsetenv(v);
}

void BM_PickServerPort(benchmark::State& state) {
  ::unsetenv("QUORVEL_PORT");
  for (auto _ : state) benchmark::DoNotOptimize(qv::shell::pick_server_port());
}
BENCHMARK(BM_PickServerPort)->Unit(benchmark::kMicrosecond);

void BM_KillTreeGone(benchmark::State& state) {
  clear_standin_env();
  ::setenv("STANDIN_SPAWN_DESCENDANTS", "4", 1);
  std::mt19937_64 random{std::random_device{}()};
  for (auto _ : state) {
    // A new marker in each round, so processes from an earlier round cannot be mistaken for this
    // one's. The name and the equals sign take 16 characters, which are cut off to get the value.
    const std::string marker = "QV_BENCH_MARKER=" + std::to_string(random());
    ::setenv("QV_BENCH_MARKER", marker.substr(16).c_str(), 1);
    auto app = make_app();
    auto started = qv::shell::start_server(app, "127.0.0.1", *qv::shell::pick_server_port(), "pw");
    // Hands the child over to the application's state, where kill_sidecar can reach it. Only child
    // is moved out; started->ready is still used below.
    app.manage(std::make_shared<qv::shell::ServerState>(std::move(started->child)));
    // Runs the wait on the runtime's executor and turns it into a future, so that this ordinary
    // thread can block on it.
    auto ready = asio::co_spawn(qv::async::Runtime::global().executor(), started->ready.join(), asio::use_future);
    ready.get();
    while (processes_with_env(marker) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The clock starts only once five marked processes are up, so that the whole tree is there to
    // be killed.
    const auto begin = Clock::now();
    qv::shell::kill_sidecar(app);
    while (processes_with_env(marker) > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Includes the polling: a pause of 200 microseconds and a scan of /proc lie between two looks,
    // so smaller differences mean little.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  clear_standin_env();
}
BENCHMARK(BM_KillTreeGone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ListeningToReady(benchmark::State& state) {
  clear_standin_env();
  // The wait is already polling when the server starts listening.
  ::setenv("STANDIN_LISTEN_DELAY_MS", "250", 1);
  for (auto _ : state) {
    g_log->clear();
    auto app = make_app();
    auto started = qv::shell::start_server(app, "127.0.0.1", *qv::shell::pick_server_port(), "pw");
    const auto listening = g_log->wait("listening on");
    const auto ready = g_log->wait("Server ready");
    // Both times were noted as the lines were logged, so it does not matter if the server was
    // ready before the second wait began.
    state.SetIterationTime(std::chrono::duration<double>(ready - listening).count());
    (void)qv::shell::child_kill_request(started->child);
    // Lets this server's last line arrive before the next round clears the list; otherwise it
    // could be taken for that round's own.
    g_log->wait("Sidecar terminated");
  }
  clear_standin_env();
}
BENCHMARK(BM_ListeningToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OutputFlood(benchmark::State& state) {
  clear_standin_env();
  ::setenv("STANDIN_OUTPUT_MB", std::to_string(state.range(0)).c_str(), 1);
  for (auto _ : state) {
    g_log->clear();
    // Read before the application and the server exist, so the growth includes what starting them
    // adds to this process.
    const long before = rss_kib("VmRSS:");
    auto app = make_app();
    auto started = qv::shell::start_server(app, "127.0.0.1", *qv::shell::pick_server_port(), "pw");
    g_log->wait("output done");
    const long after = rss_kib("VmRSS:");
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
    state.counters["rss_after_MiB"] = static_cast<double>(after) / 1024;
    state.counters["rss_growth_MiB"] = static_cast<double>(after - before) / 1024;
    // The peak covers the whole life of the process, so benchmarks that ran earlier in it count as
    // well.
    state.counters["peak_rss_MiB"] = static_cast<double>(rss_kib("VmHWM:")) / 1024;
    (void)qv::shell::child_kill_request(started->child);
    g_log->wait("Sidecar terminated");
  }
  clear_standin_env();
}
BENCHMARK(BM_OutputFlood)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qv-server-bench-XXXXXX";
  g_home = ::mkdtemp(pattern);
  ::setenv("HOME", g_home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
  // An existing database: no migration before listening.
  std::filesystem::create_directories(g_home / "data" / "quorvel-go");
  std::ofstream(g_home / "data" / "quorvel-go" / "quorvel.db") << "";

  // Kept in a variable because the number of dropped lines is read from it at the end.
  auto writer = std::make_shared<qv::log::NonBlockingWriter>(std::fopen((g_home / "bench.log").c_str(), "w"));
  auto line = std::make_shared<qv::log::LineSubscriber>(
      qv::log::Filter::shell_default(),
      std::make_shared<qv::log::NonBlockingWriter>(std::fopen("/dev/null", "w")), false, writer);
  auto timestamps = std::make_shared<Timestamps>(line);
  g_log = timestamps.get();
  // Has to come before the benchmarks run: their waits see only messages that pass through this
  // subscriber.
  qv::log::set_global_subscriber(timestamps);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("log lines dropped by the file writer: %zu\n", writer->dropped());
  // The log file is still open here; on Linux its name can be removed all the same.
  std::filesystem::remove_all(g_home);
  return 0;
}
