#include "plugins/single_instance/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "framework/app.hpp"
#include "logging/log.hpp"
#include "platform/exit_handlers.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_arguments.hpp"
#include "plugins/log_targets.hpp"

namespace qv::plugins::single_instance {

platform::InstanceChannelName channel_name(const std::string& identifier, const std::filesystem::path& data_folder) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : data_folder.string()) h = (h ^ c) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return {identifier, hex};
}

namespace {

class SingleInstancePlugin final : public NamedPlugin {
 public:
  SingleInstancePlugin(SecondInstanceCallback cb, StartLog start_log)
      : NamedPlugin("single-instance"), callback_(std::move(cb)), start_log_(std::move(start_log)) {}

  void initialize(const framework::AppHandle& app, const nlohmann::json& settings) override {
    NamedPlugin::initialize(app, settings);
    std::error_code ec;
    const nlohmann::json message = {{"args", platform::process_arguments()},
                                    {"cwd", std::filesystem::current_path(ec).string()}};
    const auto data = platform::local_data_dir();
    auto claimed = platform::InstanceChannel::claim_or_forward(
        channel_name(app.context().identifier, data ? *data : std::filesystem::path()),
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        [app, cb = callback_](std::string text) {
          auto parsed = nlohmann::json::parse(text, nullptr, false);
          if (!parsed.is_object()) return;
          std::vector<std::string> args;
          for (const auto& a : parsed.value("args", nlohmann::json::array()))
            if (a.is_string()) args.push_back(a.get<std::string>());
          std::string cwd = parsed.value("cwd", std::string());
          app.run_on_main_thread([app, cb, args = std::move(args), cwd = std::move(cwd)]() mutable {
            if (cb) cb(app, std::move(args), std::move(cwd));
          });
        });
    if (claimed && *claimed == nullptr) {
      // The running instance has our arguments; this process is done.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (claimed) {
      channel_ = std::move(*claimed);
      return;
    }
    if (claimed.error().kind == platform::InstanceChannelError::Kind::Busy) end_beside_running_instance(app, claimed.error().message);
    // Without a channel that is safe to use the program still runs, only
    // alone: a user who starts it expects a window, and another user who
    // plants something where the channel lives must not be able to keep it
    // from starting.
    unusable_ = claimed.error().message;
  }

  void on_run_event(const framework::AppHandle& /*app*/, framework::RunEventKind event) override {
    // A restart starts the next instance at exit; it must not hand its
    // arguments to this ending one, and it takes over the channel once this
    // process is gone (not before, so the two never run side by side).
    if (event == framework::RunEventKind::Exit) {
      if (channel_) channel_->stop_listening();
      return;
    }
    // Logging starts after the plugins, so the reason waits until now.
    if (event != framework::RunEventKind::Ready || unusable_.empty()) return;
    log::warn(target::kSingleInstance, "Running without the single-instance channel: " + unusable_);
    unusable_.clear();
  }

 private:
  // A live instance of this user holds the channel but did not take this
  // start's arguments: running beside it would mean two servers on one
  // database, so this start ends, saying why.
  [[noreturn]] void end_beside_running_instance(const framework::AppHandle& app, const std::string& reason) {
    const std::string line = "Another instance is running and did not take this start over; not running beside it: " + reason;
    if (start_log_) start_log_(app);
    if (log::enabled(log::Level::Error, target::kSingleInstance)) {
      log::error(target::kSingleInstance, line);
    } else {
      std::fprintf(stderr, "ERROR %s\n", line.c_str());
    }
    // The log's writer is flushed by the exit handlers that this end runs.
    std::fflush(nullptr);
    platform::end_process_now(1);
  }

  SecondInstanceCallback callback_;
  StartLog start_log_;
  std::unique_ptr<platform::InstanceChannel> channel_;
  std::string unusable_;
};

}  // namespace

std::unique_ptr<framework::Plugin> init(SecondInstanceCallback on_second_instance, StartLog start_log) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance), std::move(start_log));
}

}  // namespace qv::plugins::single_instance
