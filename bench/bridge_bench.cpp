// The command bridge's round trip in a real web view (run under Xvfb):
//   - 10,000 sequential calls: each call's round trip (page -> native ->
//     answer -> page -> next call) is the time between two consecutive
//     arrivals at the native handler, measured with the steady clock;
//   - 10,000 calls in flight at once: the time from the first call to the
//     last answer, measured in the page.
// Prints median and p99 of the sequential round trips and the in-flight
// total; then the mean round trip of 10,000 sequential core calls that the
// permission table grants and of 10,000 that it refuses. Usage: xvfb-run -a build/bench/bridge_bench

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "framework/app_core.hpp"
#include "framework/assets.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/window_builder.hpp"
#include "shell/app_context.hpp"

namespace {

using namespace qv::framework;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10'000;

class PageAssets final : public Assets {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    if (key == "/index.html") return "<!doctype html><script src=\"/ready.js\"></script>";
    if (key == "/ready.js") return "window.__QUORVEL_INTERNALS__.invoke('ready');";
    return std::nullopt;
  }
  std::vector<CspHashSource> csp_hashes(std::string_view) const override { return {}; }
  std::vector<std::string> keys() const override { return {"/index.html", "/ready.js"}; }
};

constexpr const char* kScript = R"(
  const invoke = window.__QUORVEL_INTERNALS__.invoke;
  for (let i = 0; i < 500; i++) await invoke('echo', { i });
  await invoke('start');
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await invoke('echo', { i });
  const sequential = performance.now() - t0;
  await invoke('stop');
  // Plugin and core calls pass the permission table: one that it grants and
  // one that it refuses.
  const t2 = performance.now();
  for (let i = 0; i < count; i++) await invoke('plugin:app|name');
  const granted = performance.now() - t2;
  const t3 = performance.now();
  for (let i = 0; i < count; i++) await invoke('plugin:window|set_title', { value: 'x' }).catch(() => null);
  const refused = performance.now() - t3;
  const t1 = performance.now();
  const answers = await Promise.all(Array.from({ length: count }, (_, i) => invoke('echo', { i })));
  const inflight = performance.now() - t1;
  return {
    sequential, inflight, ok: answers.every((v, i) => v.i === i),
    grantedPerCallUs: (granted * 1000) / count, refusedPerCallUs: (refused * 1000) / count,
  };
)";

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

}  // namespace

int main() {
  std::promise<void> ready;
  std::vector<Clock::time_point> arrivals;
  arrivals.reserve(kCalls + 1);
  bool recording = false;

  Builder builder;
  builder.invoke_handler([&](const AppHandle&, Invocation& call) {
    if (call.command == "echo") {
      if (recording) arrivals.push_back(Clock::now());
      call.responder->resolve_json(call.payload.json()->dump());
    } else if (call.command == "ready") {
      ready.set_value();
      call.responder->resolve_json("null");
    } else if (call.command == "start" || call.command == "stop") {
      recording = call.command == "start";
      // The answer to "stop" arrives after the last echo's: its arrival
      // closes the last round trip.
      if (!recording) arrivals.push_back(Clock::now());
      call.responder->resolve_json("null");
    } else {
      return false;
    }
    return true;
  });
  Context context;
  context.product_name = "bridge bench";
  context.assets = std::make_shared<PageAssets>();
  context.permissions = qv::shell::compiled_permission_table();
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  const AppHandle handle = app->handle();
  int status = 0;

  std::thread driver([&] {
    auto window = WindowBuilder(handle, "main", "/").build();
    if (!window) {
      std::fprintf(stderr, "%s\n", window.error().c_str());
      status = 1;
      return handle.exit(1);
    }
    ready.get_future().wait();
    std::promise<std::string> result;
    handle.run_on_main_thread([&] {
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "count", "i", kCalls);
      webkit_web_view_call_async_javascript_function(
          native_webview(**window), kScript, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            auto* out = static_cast<std::promise<std::string>*>(data);
            if (!value) {
              out->set_value(std::string("error: ") + (error ? error->message : "?"));
              if (error) g_error_free(error);
              return;
            }
            char* json = jsc_value_to_json(value, 0);
            out->set_value(json ? json : "null");
            g_free(json);
            g_object_unref(value);
          },
          &result);
    });
    const std::string page = result.get_future().get();

    std::vector<double> round_trips_us;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      round_trips_us.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    std::printf("page: %s\n", page.c_str());
    if (!round_trips_us.empty()) {
      std::printf("sequential round trip over %zu calls: median %.1f us, p99 %.1f us, max %.1f us\n",
                  round_trips_us.size(), percentile(round_trips_us, 0.5), percentile(round_trips_us, 0.99),
                  percentile(round_trips_us, 1.0));
    }
    handle.exit(0);
  });
  const int code = app->run_return(nullptr);
  driver.join();
  return status ? status : code;
}
