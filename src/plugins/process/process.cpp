/*
 * Lets the page end or restart the application. A restart only sets a flag and asks for exit; the
 * new process is started later, when the Exit event arrives, with the arguments of the current
 * one.
 */
#include "plugins/process/process.hpp"

#include <atomic>
#include <climits>

#include "logging/log.hpp"
#include "platform/process_arguments.hpp"
#include "platform/spawn_detached.hpp"
#include "plugins/plugin_args.hpp"

namespace qv::plugins::process {
namespace {

constexpr std::string_view kLogTarget = "plugins::process";

class ProcessPlugin final : public NamedPlugin {
 public:
  ProcessPlugin() : NamedPlugin("process") {}
  std::string init_script() const override { return std::string(kPageScript); }

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    if (command == "exit") {
      const nlohmann::json* args = call.payload.json();
      // Without an arguments object `code` is an empty iterator, so `given` tests for the object
      // again before comparing it. A missing or null code exits with 0.
      const auto code = args && args->is_object() ? args->find("code") : nlohmann::json::const_iterator();
      const bool given = args && args->is_object() && code != args->end() && !code->is_null();
      if (given && (!code->is_number_integer() || code->get<std::int64_t>() < INT_MIN ||
                    code->get<std::int64_t>() > INT_MAX))
        return reject_invalid(call, "code"), true;
      answer_json(call, nullptr);
      app.exit(given ? code->get<int>() : 0);
    } else if (command == "restart") {
      // Set before exit is requested, because the Exit handler reads it.
      restart_.store(true);
      answer_json(call, nullptr);
      app.exit(0);
    } else {
      return false;
    }
    return true;
  }

  void on_run_event(const framework::AppHandle& /*app*/, framework::RunEventKind event) override {
    // exchange clears the flag as it reads it, so a repeated Exit event starts no second process.
    if (event != framework::RunEventKind::Exit || !restart_.exchange(false)) return;
    auto exe = platform::current_executable();
    auto started = exe ? platform::spawn_detached(exe->string(), platform::process_arguments())
                       : std::expected<void, std::string>(std::unexpected(exe.error()));
    // The page already has its answer by now, so a failure can only be logged.
    if (!started) log::error(kLogTarget, "failed to restart the application", {{"error", started.error()}});
  }

 private:
  std::atomic<bool> restart_{false};
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<ProcessPlugin>(); }

}  // namespace qv::plugins::process
