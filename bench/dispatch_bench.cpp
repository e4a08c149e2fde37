// Cost of one command dispatch, per argument kind, with the heap allocations
// that it makes. The invocations are prepared outside the timed region (a
// page builds them, not the dispatcher); "allocs/call" counts what the
// dispatcher, the argument taking, the body and the answer allocate,
// including the task's work for task commands.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/protocol.hpp"
#include "shell/app_context.hpp"
#include "shell/lib/commands.hpp"
#include "shell/lib/startup_state.hpp"
#include "shell/types.hpp"

namespace {
// Shared by all threads, because a task command may allocate away from the calling thread. It is
// not reset: each measurement subtracts an earlier reading from a later one.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Replaces the allocator for the whole program, so allocations made inside libraries and standard
// containers are counted too. A size of 0 asks malloc for one byte: malloc(0) may return null,
// which would be taken here for exhausted memory.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Does not count by itself: the operator it forwards to already does, and a second increment would
// report each array twice.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// The operators above take their memory from malloc, so every form of delete has to end in free.
// The sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qv::framework::AppHandle;
using qv::framework::Invocation;
using qv::framework::InvokePayload;
using qv::framework::InvokeResponder;
using qv::framework::InvokeResult;

// Built on the first call, which run_dispatch makes before its timed loop, and kept for the later
// runs. Both managed states are already settled: the server data is set and the phase is Done, so
// a command that waits on them has nothing left to wait for.
const AppHandle& bench_app() {
  static const AppHandle app = [] {
    qv::framework::Builder builder;
    auto built = builder.build(qv::framework::Context{});
    if (!built) std::abort();
    AppHandle handle = built->handle();
    // Static, as is the phase channel below, so that the sending sides outlive this lambda while
    // the managed states hold the receiving ones.
    static qv::async::SharedPromise<qv::shell::ServerReadyData> data;
    data.set(qv::shell::ServerReadyData{"http://127.0.0.1:4310", "quorvel", "bench"});
    handle.manage(std::make_shared<qv::shell::SidecarDataState>(qv::shell::SidecarDataState{data.future()}));
    static auto phase = qv::async::watch_channel(qv::shell::InitStep::ServerWaiting);
    phase.first.send(qv::shell::InitStep::Done);
    handle.manage(std::make_shared<qv::shell::InitState>(qv::shell::InitState{qv::async::WatchReceiver(phase.second)}));
    return handle;
  }();
  return app;
}

// Counts answers so that a batch of task commands can be waited for.
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    // Notifies while still holding the mutex: the waiter cannot return, and so cannot let the
    // Answers object go out of scope, until this call has finished with it.
    cv.notify_all();
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return count >= n; });
  }
};

// Dispatches prepared invocations in batches and reports allocations per call. Pass answered as
// false only for a command that gets no answer from the handler; with true, such a command would
// block the run forever in wait_for.
void run_dispatch(benchmark::State& state, const char* command, InvokePayload payload, bool answered) {
  const AppHandle& app = bench_app();
  constexpr std::size_t kBatch = 512;
  std::uint64_t allocations = 0;
  std::uint64_t calls = 0;
  Answers answers;
  std::vector<Invocation> batch;
  batch.reserve(kBatch);
  // One pass counts as 512 iterations, so the reported time is per call, and the cost of pausing
  // and resuming the timer is spread over the batch.
  while (state.KeepRunningBatch(kBatch)) {
    state.PauseTiming();
    batch.clear();
    answers.count = 0;
    for (std::size_t i = 0; i < kBatch; ++i)
      batch.push_back(Invocation{command, "main", "main", payload,
                                 std::make_shared<InvokeResponder>([&answers](InvokeResult) { answers.add(); }), ""});
    // Read after the batch is built, so the payload copies and responders made above stay out of
    // the count.
    const std::uint64_t before = g_allocations.load();
    state.ResumeTiming();
    for (auto& invocation : batch) benchmark::DoNotOptimize(qv::shell::invoke_handler(app, invocation));
    state.PauseTiming();
    // Waits outside the timed region but before the counter is read again, so allocations made by
    // tasks are included. It also keeps late answers from being counted in the next batch, or from
    // reaching answers after this function has returned.
    if (answered) answers.wait_for(kBatch);
    allocations += g_allocations.load() - before;
    calls += kBatch;
    state.ResumeTiming();
  }
  state.counters["allocs/call"] = static_cast<double>(allocations) / static_cast<double>(calls);
}

InvokePayload json_payload(const char* text) { return InvokePayload{nlohmann::json::parse(text)}; }

// Has the length of kill_sidecar and differs from it only in the last letter, so a comparison has
// to reach the end to tell them apart.
void BM_UnknownName(benchmark::State& state) { run_dispatch(state, "kill_sidecaR", json_payload("{}"), false); }
void BM_UnknownLongName(benchmark::State& state) {
  run_dispatch(state, "this_is_not_a_command_of_the_shell_at_all", json_payload("{}"), false);
}
void BM_AppHandleInline(benchmark::State& state) { run_dispatch(state, "kill_sidecar", json_payload("{}"), true); }
void BM_NoArgumentInline(benchmark::State& state) {
  run_dispatch(state, "get_display_backend", json_payload("{}"), true);
}
void BM_JsonArgumentInline(benchmark::State& state) {
  run_dispatch(state, "set_display_backend", json_payload(R"({"backend":"auto"})"), true);
}
void BM_JsonArgumentMissing(benchmark::State& state) {
  run_dispatch(state, "check_app_exists", json_payload(R"({"app_name":"code"})"), true);
}
void BM_JsonArgumentTask(benchmark::State& state) {
  run_dispatch(state, "capture_screen", json_payload(R"({"mode":"fullscreen"})"), true);
}
void BM_ManagedStateTask(benchmark::State& state) {
  run_dispatch(state, "get_server_config", json_payload("{}"), true);
}
void BM_ChannelTask(benchmark::State& state) {
  run_dispatch(state, "await_initialization", json_payload(R"({"events":"__CHANNEL__:12"})"), true);
}

BENCHMARK(BM_UnknownName);
BENCHMARK(BM_UnknownLongName);
BENCHMARK(BM_AppHandleInline);
BENCHMARK(BM_NoArgumentInline);
BENCHMARK(BM_JsonArgumentInline);
BENCHMARK(BM_JsonArgumentMissing);
// Task commands also work outside the calling thread, whose CPU time alone would not show that, so
// these three are measured by wall clock.
BENCHMARK(BM_JsonArgumentTask)->UseRealTime();
BENCHMARK(BM_ManagedStateTask)->UseRealTime();
BENCHMARK(BM_ChannelTask)->UseRealTime();

// The permission check alone, against the compiled table, per kind of call.
void run_acl(benchmark::State& state, const char* name, const char* window, bool local) {
  static const qv::framework::PermissionTable table = qv::shell::compiled_permission_table();
  const std::string page = local ? qv::framework::app_page_url("/") : "https://example.com/";
  // The strings are made before the counter is read, so allocs/call covers the check alone and not
  // the conversion of its arguments.
  const std::string invoke_name = name;
  const std::string label = window;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(qv::framework::acl_allows(table, invoke_name, page, label, label));
  state.counters["allocs/call"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
// The reference case. Each refused case below changes one thing about it: the window label, the
// command, or the page that calls.
void BM_AclAllowed(benchmark::State& state) { run_acl(state, "plugin:window|toggle_maximize", "main", true); }
void BM_AclRefusedWindow(benchmark::State& state) { run_acl(state, "plugin:window|toggle_maximize", "loading", true); }
void BM_AclRefusedUngranted(benchmark::State& state) { run_acl(state, "plugin:window|set_title", "main", true); }
void BM_AclRefusedRemotePage(benchmark::State& state) { run_acl(state, "plugin:window|toggle_maximize", "main", false); }
BENCHMARK(BM_AclAllowed);
BENCHMARK(BM_AclRefusedWindow);
BENCHMARK(BM_AclRefusedUngranted);
BENCHMARK(BM_AclRefusedRemotePage);

void BM_ParseMigrationProgress(benchmark::State& state) {
  const std::string text = R"({"type":"InProgress","value":42})";
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(qv::shell::parse_sqlite_migration_progress_payload(text));
  state.counters["allocs/call"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseMigrationProgress);

// The value is built once before the loop, so only turning it into text is timed.
void BM_WriteClaudeImportResult(benchmark::State& state) {
  const qv::shell::ClaudeImportResult value{"/home/u/.claude/.credentials.json", "anthropic", "claude-code", true, true,
                                            "2026-01-01T00:00:00Z", "user@example.com", {"accessToken", "refreshToken"},
                                            "1700000000000"};
  for (auto _ : state) benchmark::DoNotOptimize(qv::shell::serialize_claude_import_result(value));
}
BENCHMARK(BM_WriteClaudeImportResult);

}  // namespace

BENCHMARK_MAIN();
