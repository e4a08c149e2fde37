#include "plugins/updater/updater.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/log.hpp"
#include "plugins/log_targets.hpp"
#include "plugins/updater/install.hpp"

namespace qv::plugins::updater {
namespace {

constexpr std::string_view kLogTarget = target::kUpdater;
constexpr std::string_view kServerName = "quorvel-cli";

// One release that a check found, held for the page by id until it closes
// it; the verified download stays here until it is installed.
class PendingUpdate final : public framework::Resource {
 public:
  explicit PendingUpdate(Release release) : release_(std::move(release)) {}
  const Release& release() const { return release_; }

  // Only one download or installation of an update at a time.
  bool begin() { return !busy_.exchange(true); }
  void end() { busy_.store(false); }

  void set_download(std::string bytes) {
    std::lock_guard lock(mutex_);
    download_ = std::move(bytes);
  }
  std::optional<std::string> take_download() {
    std::lock_guard lock(mutex_);
    auto out = std::move(download_);
    download_.reset();
    return out;
  }
  void on_close() override { take_download(); }

 private:
  Release release_;
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::optional<std::string> download_;
};

// Runs `work` on a thread of its own (downloads take long), answering the
// call with its result; nothing escapes the thread.
void answer_later(std::shared_ptr<framework::InvokeResponder> responder,
                  std::function<std::expected<std::string, std::string>()> work) {
  std::thread([responder = std::move(responder), work = std::move(work)] {
    try {
      auto result = work();
      if (result) {
        responder->resolve_json(std::move(*result));
      } else {
        responder->reject(std::move(result.error()));
      }
    } catch (const std::exception& e) {
      responder->reject(std::string("the updater failed: ") + e.what());
    } catch (...) {
      responder->reject("the updater failed");
    }
  }).detach();
}

std::optional<std::uint32_t> channel_id(const nlohmann::json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size() || text.size() > kPrefix.size() + 10)
    return std::nullopt;
  std::uint64_t id = 0;
  for (char c : text.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

class UpdaterPlugin final : public NamedPlugin {
 public:
  explicit UpdaterPlugin(std::optional<Options> options)
      : NamedPlugin(std::string(kPluginName)), options_(std::move(options)) {}

  void initialize(const framework::AppHandle& app, const nlohmann::json& settings) override {
    NamedPlugin::initialize(app, settings);
    settings_ = read_settings(settings);
    if (!settings_) log::warn(kLogTarget, "the updater is not configured", {{"error", settings_.error()}});
    current_ = app.context().package.version;
    if (!options_) {
      Options options;
      if (auto folder = installation_folder()) {
        options.installation = *folder;
      } else {
        installation_error_ = folder.error();
      }
      options_ = std::move(options);
    }
    if (options_->required_files.empty())
      options_->required_files = {app.context().main_binary_name, std::string(kServerName)};
  }

  std::string init_script() const override { return std::string(kPageScript); }

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    if (command == "check") return check(app, call), true;
    if (command == "download") return transfer(app, call, true, false), true;
    if (command == "install") return transfer(app, call, false, true), true;
    if (command == "download_and_install") return transfer(app, call, true, true), true;
    return false;
  }

 private:
  void check(const framework::AppHandle& app, framework::Invocation& call) {
    if (!settings_) return void(call.responder->reject(settings_.error()));
    if (!current_) return void(call.responder->reject("the updater is not set up"));
    answer_later(call.responder, [this, app]() -> std::expected<std::string, std::string> {
      auto found = check_feed(settings_->endpoint, *current_, current_target(), options_->limits);
      if (!found) return std::unexpected(found.error());
      if (!*found) return std::string("null");
      const Release& release = **found;
      nlohmann::json answer = {
          {"currentVersion", current_->to_string()},
          {"version", release.version.to_string()},
          {"date", release.pub_date ? nlohmann::json(*release.pub_date) : nlohmann::json()},
          {"body", release.notes ? nlohmann::json(*release.notes) : nlohmann::json()},
      };
      answer["rid"] = app.resources().add(std::make_shared<PendingUpdate>(std::move(**found)));
      return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
  }

  void transfer(const framework::AppHandle& app, framework::Invocation& call, bool download, bool install) {
    const nlohmann::json* args = call.payload.json();
    if (args == nullptr || !args->is_object()) return void(call.responder->reject("the updater expects an object of arguments"));
    const auto rid = args->find("rid");
    if (rid == args->end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 0 ||
        rid->get<std::int64_t>() > 0xFFFFFFFF)
      return void(call.responder->reject("the updater expects the update's \"rid\""));
    auto update = app.resources().get<PendingUpdate>(static_cast<framework::ResourceId>(rid->get<std::int64_t>()));
    if (!update) return void(call.responder->reject("no update with this id"));
    std::optional<framework::Channel> channel;
    if (download) {
      const auto on_event = args->find("onEvent");
      const auto id = on_event == args->end() ? std::nullopt : channel_id(*on_event);
      if (!id) return void(call.responder->reject("the updater expects a channel under \"onEvent\""));
      channel = app.channel(call.webview_label, *id);
    }
    if (install && !installation_error_.empty()) return void(call.responder->reject(installation_error_));
    if (!settings_) return void(call.responder->reject(settings_.error()));
    if (!update->begin()) return void(call.responder->reject("this update is already being downloaded or installed"));

    answer_later(call.responder, [this, update, channel, download, install]() -> std::expected<std::string, std::string> {
      struct Done {
        PendingUpdate& update;
        ~Done() { update.end(); }
      } done{*update};
      if (download) {
        DownloadProgress progress{
            [&](std::optional<std::uint64_t> length) {
              channel->send({{"event", "Started"},
                             {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
            },
            [&](std::uint64_t chunk) { channel->send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); },
            [&] { channel->send({{"event", "Finished"}}); },
        };
        auto bytes = download_verified(update->release(), settings_->key, progress, options_->limits);
        if (!bytes) {
          log::warn(kLogTarget, "update download refused", {{"error", bytes.error()}});
          return std::unexpected(bytes.error());
        }
        update->set_download(std::move(*bytes));
      }
      if (!install) return std::string("null");
      auto bytes = update->take_download();
      if (!bytes) return std::unexpected("the update has not been downloaded yet");
      // One installation at a time in the whole process.
      static std::mutex installing;
      std::lock_guard lock(installing);
      auto installed = install_archive(*bytes, options_->installation, options_->required_files);
      if (!installed) {
        // Kept, so that the page may try again without another download.
        update->set_download(std::move(*bytes));
        log::warn(kLogTarget, "update installation failed", {{"error", installed.error()}});
        return std::unexpected(installed.error());
      }
      log::info(kLogTarget, "update installed", {{"version", update->release().version.to_string()}});
      return std::string("null");
    });
  }

  std::optional<Options> options_;
  std::expected<Settings, std::string> settings_ = std::unexpected("the updater has no settings");
  std::optional<util::SemVer> current_;
  std::string installation_error_;
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<UpdaterPlugin>(std::nullopt); }

std::unique_ptr<framework::Plugin> make_plugin(Options options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace qv::plugins::updater
