/*
 * Answers the page's commands to check for, download and install an update. A check stores the
 * release it found as a resource and gives the page its id; later commands look the release up by
 * that id, and the verified bytes wait in it between download and installation. Feed requests,
 * downloads and installations run on detached threads that answer through the call's responder.
 * Those threads share one state object with the plugin, which initialize has to fill before a
 * command can succeed.
 */
#include "plugins/updater/updater.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "plugins/log_targets.hpp"
#include "plugins/updater/install.hpp"

namespace qv::plugins::updater {
namespace {

constexpr std::string_view kLogTarget = target::kUpdater;
// Joins the required files when the options list none.
constexpr std::string_view kServerName = "quorvel-cli";

// One release that a check found, held for the page by id until it closes
// it; the verified download stays here until it is installed.
class PendingUpdate final : public framework::Resource {
 public:
  explicit PendingUpdate(Release release) : release_(std::move(release)) {}
  const Release& release() const { return release_; }

  // Only one download or installation of an update at a time.
  bool begin() { return !busy_.exchange(true); }
  // Only for a caller whose begin() returned true; any other call would release a claim that
  // somebody else holds.
  void end() { busy_.store(false); }

  // Replaces an earlier download. The lock is needed because transfer's thread stores and takes
  // the bytes while on_close may run on another thread.
  void set_download(std::string bytes) {
    std::lock_guard lock(mutex_);
    download_ = std::move(bytes);
  }
  std::optional<std::string> take_download() {
    std::lock_guard lock(mutex_);
    auto out = std::move(download_);
    // A moved-from optional still counts as filled. Without the reset, a second take would hand
    // out a leftover string as if it were a download.
    download_.reset();
    return out;
  }
  // Frees the bytes, which can be as large as the download limit, without waiting for the object
  // itself to go. An installation that has not taken them yet then reports that nothing was
  // downloaded.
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
  // Nobody joins this thread, so `work` has to own or share whatever it touches; a reference to
  // the caller's locals would dangle.
  std::thread([responder = std::move(responder), work = std::move(work)] {
    // An exception that left a thread's function would end the whole process, so it becomes a
    // rejection and the page still gets an answer.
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

// Reads the id from text such as "__CHANNEL__:42", which gives 42. Signs, spaces and a bare prefix
// give none.
std::optional<std::uint32_t> channel_id(const nlohmann::json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.get_ref<const std::string&>();
  // At most ten digits, the length of the largest 32-bit value, so the 64-bit sum cannot overflow.
  // The range check after the loop then accepts 4294967295 and refuses 4294967296.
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

// What the plugin's threads use. A download may outlive the plugin (the
// application may end while it runs), so the threads share this state
// instead of reaching into the plugin, and the plugin marks it closing when
// it goes: the download then stops at its next piece and nothing is
// installed any more.
struct UpdaterState {
  // The fields down to installation_error are filled by initialize and only read by the commands,
  // so they have no lock. `closing` changes later, while threads run, and is atomic for that
  // reason.
  Options options;
  std::expected<Settings, std::string> settings = std::unexpected("the updater has no settings");
  std::optional<util::SemVer> current;
  // Empty while the installation folder is known; otherwise the reason that installing is refused.
  std::string installation_error;
  std::atomic<bool> closing{false};
};

constexpr std::string_view kClosing = "the update was abandoned: the application is closing";

// Checks a command's arguments on the calling thread and leaves the long work to answer_later. The
// plugin can go at any time, since the threads hold the state and not the plugin.
class UpdaterPlugin final : public NamedPlugin {
 public:
  explicit UpdaterPlugin(std::optional<Options> options)
      : NamedPlugin(std::string(kPluginName)), given_(std::move(options)), state_(std::make_shared<UpdaterState>()) {}
  // Only sets the flag and does not wait for running threads.
  ~UpdaterPlugin() override { state_->closing.store(true); }
  UpdaterPlugin(const UpdaterPlugin&) = delete;
  UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

  void initialize(const framework::AppHandle& app, const nlohmann::json& settings) override {
    NamedPlugin::initialize(app, settings);
    UpdaterState& state = *state_;
    state.settings = read_settings(settings);
    // Missing settings do not stop the plugin from loading. The error stays in the state, and each
    // command that needs the settings rejects with it.
    if (!state.settings) log::warn(kLogTarget, "the updater is not configured", {{"error", state.settings.error()}});
    state.current = app.context().package.version;
    if (given_) {
      state.options = *given_;
    } else if (auto folder = installation_folder()) {
      state.options.installation = *folder;
    } else {
      // Kept instead of reported at once, because checking and plain downloading work without an
      // installation folder; only transfer with `install` set refuses over it.
      state.installation_error = folder.error();
    }
    // An explicit list in the options is left as it is. The default names the main program, the
    // server and the unit programs, each turned into a file name by program_file_name.
    if (state.options.required_files.empty()) {
      state.options.required_files = {program_file_name(app.context().main_binary_name),
                                      program_file_name(kServerName)};
      for (const auto& name : platform::unit_programs())
        state.options.required_files.push_back(program_file_name(name));
    }
    if (state.installation_error.empty()) recover(state.options.installation);
  }

  std::string init_script() const override { return std::string(kPageScript); }

  // The comma runs the handler and then yields true, which means that the command was recognised,
  // even if the call was rejected. False is for names not listed here.
  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    if (command == "check") return check(app, call), true;
    if (command == "download") return transfer(app, call, true, false), true;
    if (command == "install") return transfer(app, call, false, true), true;
    if (command == "download_and_install") return transfer(app, call, true, true), true;
    return false;
  }

 private:
  // An installation that a crash or kill cut off is finished (or undone)
  // before anything else looks at the installation.
  static void recover(const std::filesystem::path& installation) {
    // A failed recovery is logged and goes no further, so the plugin still starts.
    const auto done = recover_installation(installation);
    if (!done) {
      log::warn(kLogTarget, "an interrupted update installation could not be recovered", {{"error", done.error()}});
      return;
    }
    switch (*done) {
      case Recovery::Nothing:
        break;
      case Recovery::Cleaned:
        log::info(kLogTarget, "the folder of an interrupted update installation was removed",
                  {{"installation", installation.string()}});
        break;
      case Recovery::KeptOld:
        log::info(kLogTarget, "an interrupted update installation was undone", {{"installation", installation.string()}});
        break;
      case Recovery::KeptNew:
        log::info(kLogTarget, "an interrupted update installation was completed",
                  {{"installation", installation.string()}});
        break;
      case Recovery::RemovedLeftovers:
        log::info(kLogTarget, "folders of earlier update installations were removed",
                  {{"installation", installation.string()}});
        break;
    }
  }

  void check(const framework::AppHandle& app, framework::Invocation& call) {
    // Just a reference here, but the capture below copies the shared_ptr, and that copy keeps the
    // state alive once the plugin is gone.
    const auto& state = state_;
    if (!state->settings) return void(call.responder->reject(state->settings.error()));
    if (!state->current) return void(call.responder->reject("the updater is not set up"));
    // The thread holds the application only weakly: it must not keep the
    // application alive, nor end it on its own thread.
    answer_later(call.responder, [state, weak = app.weak_core()]() -> std::expected<std::string, std::string> {
      auto found = check_feed(state->settings->endpoint, *state->current, current_target(), state->options.limits);
      if (!found) return std::unexpected(found.error());
      // No newer release is a success, answered with a JSON null; the page gets an object only
      // when there is one.
      if (!*found) return std::string("null");
      const Release& release = **found;
      // Has to be built before the release is moved into the PendingUpdate below, because
      // `release` refers to that same object.
      nlohmann::json answer = {
          {"currentVersion", state->current->to_string()},
          {"version", release.version.to_string()},
          {"date", release.pub_date ? nlohmann::json(*release.pub_date) : nlohmann::json()},
          {"body", release.notes ? nlohmann::json(*release.notes) : nlohmann::json()},
      };
      // Locked only after the network request, so the application is held just long enough to add
      // the resource. If it has ended meanwhile, there is nowhere to keep the update.
      auto core = weak.lock();
      if (!core || state->closing.load()) return std::unexpected(std::string(kClosing));
      answer["rid"] = framework::AppHandle(core).resources().add(std::make_shared<PendingUpdate>(std::move(**found)));
      // With `replace`, bytes that are not valid UTF-8 become U+FFFD instead of making dump throw.
      return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
  }

  // Serves three commands through its two flags: download only, install only, or both in one claim
  // on the update.
  void transfer(const framework::AppHandle& app, framework::Invocation& call, bool download, bool install) {
    const nlohmann::json* args = call.payload.json();
    if (args == nullptr || !args->is_object()) return void(call.responder->reject("the updater expects an object of arguments"));
    const auto rid = args->find("rid");
    // The range is checked before the cast, so an id that is too large cannot be cut down to
    // another update's id. 4294967295 is the highest accepted; 2.0 is refused because it is no
    // integer.
    if (rid == args->end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 0 ||
        rid->get<std::int64_t>() > 0xFFFFFFFF)
      return void(call.responder->reject("the updater expects the update's \"rid\""));
    auto update = app.resources().get<PendingUpdate>(static_cast<framework::ResourceId>(rid->get<std::int64_t>()));
    if (!update) return void(call.responder->reject("no update with this id"));
    std::optional<framework::Channel> channel;
    // Only a download reports progress, so a plain install needs no "onEvent".
    if (download) {
      const auto on_event = args->find("onEvent");
      const auto id = on_event == args->end() ? std::nullopt : channel_id(*on_event);
      if (!id) return void(call.responder->reject("the updater expects a channel under \"onEvent\""));
      channel = app.channel(call.webview_label, *id);
    }
    const auto& state = state_;
    if (install && !state->installation_error.empty()) return void(call.responder->reject(state->installation_error));
    if (!state->settings) return void(call.responder->reject(state->settings.error()));
    // Has to stay the last check: from here on only Done releases the claim, and a rejection after
    // this line would leave the update busy.
    if (!update->begin()) return void(call.responder->reject("this update is already being downloaded or installed"));

    answer_later(call.responder, [state, update, channel, download, install]() -> std::expected<std::string, std::string> {
      // Releases the claim on every way out of the lambda, exceptions included. It runs before
      // answer_later sends the result, so a page that installs as soon as its download is answered
      // does not find the update busy.
      struct Done {
        PendingUpdate& update;
        ~Done() { update.end(); }
      } done{*update};
      if (download) {
        DownloadProgress progress{
            [&](std::optional<std::uint64_t> length) {
              // An unknown length is sent as null, which differs from the 0 reported for an empty
              // download.
              channel->send({{"event", "Started"},
                             {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
            },
            [&](std::uint64_t chunk) { channel->send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); },
            [&] { channel->send({{"event", "Finished"}}); },
            &state->closing,
        };
        auto bytes = download_verified(update->release(), state->settings->key, progress, state->options.limits);
        // Looked at before the result, so an abandoned download is answered as closing and not
        // logged as refused; a download that did complete is dropped as well.
        if (state->closing.load()) return std::unexpected(std::string(kClosing));
        if (!bytes) {
          log::warn(kLogTarget, "update download refused", {{"error", bytes.error()}});
          return std::unexpected(bytes.error());
        }
        // Stored even when installation follows at once, so that both routes take the bytes from
        // the same place.
        update->set_download(std::move(*bytes));
      }
      if (!install) return std::string("null");
      // The last look at the flag; install_archive is not given it.
      if (state->closing.load()) return std::unexpected(std::string(kClosing));
      // Moves the bytes out, so the lock is not held during the installation. They come only from
      // download_verified, which is why no signature is checked again here. After a success they
      // are gone, and installing again needs a new download.
      auto bytes = update->take_download();
      if (!bytes) return std::unexpected("the update has not been downloaded yet");
      auto installed = install_archive(*bytes, state->options.installation, state->options.required_files);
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

  std::optional<Options> given_;
  std::shared_ptr<UpdaterState> state_;
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<UpdaterPlugin>(std::nullopt); }

// Uses the given options as they are, whereas init leaves initialize to find the installation
// folder.
std::unique_ptr<framework::Plugin> make_plugin(Options options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace qv::plugins::updater
