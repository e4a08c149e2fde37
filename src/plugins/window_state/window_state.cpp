#include "plugins/window_state/window_state.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

#include "framework/window.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace qv::plugins::window_state {
namespace {

using nlohmann::json;

template <class T>
std::optional<T> integer_field(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

bool bool_field(const json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

bool overlaps(const framework::MonitorArea& monitor, framework::PhysicalPosition at, framework::PhysicalSize size) {
  const std::int64_t left = std::max<std::int64_t>(monitor.position.x, at.x);
  const std::int64_t top = std::max<std::int64_t>(monitor.position.y, at.y);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{monitor.position.x} + monitor.size.width, std::int64_t{at.x} + size.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{monitor.position.y} + monitor.size.height, std::int64_t{at.y} + size.height);
  return left < right && top < bottom;
}

// The saved records and the file they live in. Managed as application state
// so that the program can ask for a save without knowing the plugin.
class StateStore {
 public:
  StateStore(std::expected<std::filesystem::path, std::string> file, Options options)
      : file_(std::move(file)), options_(std::move(options)) {
    if (!file_) return;
    std::ifstream in(*file_, std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A damaged file counts as no saved state; the next save replaces it.
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) records_ = std::move(parsed);
  }

  const std::expected<std::filesystem::path, std::string>& file() const { return file_; }

  bool denied(const std::string& label) const {
    return std::ranges::find(options_.denylist, label) != options_.denylist.end();
  }

  std::expected<void, std::string> save(const std::vector<std::shared_ptr<framework::Window>>& windows,
                                        unsigned flags) {
    if (!file_) return std::unexpected(file_.error());
    std::lock_guard lock(mutex_);
    for (const auto& window : windows) {
      if (!window->is_alive() || denied(window->label())) continue;
      json& record = records_[window->label()];
      if (!record.is_object()) record = json::object();
      const bool maximized = window->is_maximized();
      const bool fullscreen = window->is_fullscreen();
      // A maximised, full-screen or minimised window does not show the size
      // and place it returns to, so the last normal ones are kept.
      const bool normal = !maximized && !fullscreen && !window->is_minimized();
      if ((flags & kSize) && normal) {
        const auto size = window->inner_size();
        if (size.width > 0 && size.height > 0) {
          record["width"] = size.width;
          record["height"] = size.height;
        }
      }
      if ((flags & kPosition) && normal) {
        const auto position = window->outer_position();
        record["x"] = position.x;
        record["y"] = position.y;
      }
      if (flags & kMaximized) record["maximized"] = maximized;
      if (flags & kFullscreen) record["fullscreen"] = fullscreen;
    }
    std::error_code ec;
    std::filesystem::create_directories(file_->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    return platform::write_file_atomically(*file_, records_.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  // Gives `window` its saved state, as far as `flags` ask; main thread.
  void restore(framework::Window& window, unsigned flags) {
    if (denied(window.label())) return;
    json record;
    {
      std::lock_guard lock(mutex_);
      const auto it = records_.find(window.label());
      if (it == records_.end() || !it->is_object()) return;
      record = *it;
    }
    const auto width = integer_field<std::uint32_t>(record, "width");
    const auto height = integer_field<std::uint32_t>(record, "height");
    const bool has_size = width && height && *width > 0 && *height > 0;
    if ((flags & kSize) && has_size) (void)window.set_size({*width, *height});

    const auto x = integer_field<std::int32_t>(record, "x");
    const auto y = integer_field<std::int32_t>(record, "y");
    if ((flags & kPosition) && x && y) {
      // A place on a monitor that is gone would leave the window where
      // nobody can see it; it then opens where the system puts it.
      const framework::PhysicalPosition at{*x, *y};
      const framework::PhysicalSize size = has_size ? framework::PhysicalSize{*width, *height} : window.outer_size();
      const auto monitors = window.available_monitors();
      const bool visible = monitors.empty() || std::ranges::any_of(monitors, [&](const auto& m) {
                             return overlaps(m, at, {std::max(size.width, 1u), std::max(size.height, 1u)});
                           });
      if (visible) (void)window.set_position(at);
    }
    if (flags & kMaximized) {
      if (bool_field(record, "maximized")) {
        (void)window.maximize();
      } else if (record.contains("maximized")) {
        (void)window.unmaximize();
      }
    }
    if ((flags & kFullscreen) && record.contains("fullscreen")) (void)window.set_fullscreen(bool_field(record, "fullscreen"));
  }

 private:
  const std::expected<std::filesystem::path, std::string> file_;
  const Options options_;
  std::mutex mutex_;
  json records_ = json::object();
};

std::expected<std::filesystem::path, std::string> file_for(const std::string& identifier) {
  auto folder = platform::roaming_config_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / identifier / kStateFileName;
}

void answer(framework::Invocation& call, const std::expected<json, std::string>& result) {
  if (!call.responder) return;
  if (result) {
    call.responder->resolve_json(result->dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    call.responder->reject(result.error());
  }
}

std::optional<unsigned> flags_argument(const framework::Invocation& call) {
  const json* args = call.payload.json();
  if (!args || !args->is_object()) return std::nullopt;
  const auto it = args->find("flags");
  if (it == args->end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFF) return std::nullopt;
  return it->get<unsigned>();
}

class WindowStatePlugin final : public NamedPlugin {
 public:
  explicit WindowStatePlugin(Options options) : NamedPlugin(std::string(kPluginName)), options_(std::move(options)) {}

  void initialize(const framework::AppHandle& app, const nlohmann::json& settings) override {
    NamedPlugin::initialize(app, settings);
    store_ = std::make_shared<StateStore>(file_for(app.context().identifier), options_);
    app.manage(store_);
  }

  std::string init_script() const override { return std::string(kPageScript); }

  void on_window_created(const framework::AppHandle& /*app*/, framework::Window& window) override {
    if (store_) store_->restore(window, options_.flags);
  }

  // The page's interface: the state file's name, a save and a restore.
  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    if (command == "filename") {
      answer(call, json(std::string(kStateFileName)));
    } else if (command == "save_window_state") {
      const auto flags = flags_argument(call);
      if (!flags) return answer(call, std::unexpected("invalid args `flags` for command `save_window_state`")), true;
      auto done = save_window_state(app, *flags);
      answer(call, done ? std::expected<json, std::string>(nullptr) : std::unexpected(done.error()));
    } else if (command == "restore_state") {
      const json* args = call.payload.json();
      const auto flags = flags_argument(call);
      // Without a label the calling window is meant.
      const auto label = args ? args->find("label") : json::const_iterator();
      const bool named = args && label != args->end() && !label->is_null();
      if (!flags || (named && !label->is_string()))
        return answer(call, std::unexpected("invalid args for command `restore_state`")), true;
      auto window = app.get_window(named ? label->get<std::string>() : call.window_label);
      if (!window) return answer(call, std::unexpected("window not found")), true;
      // Window changes belong on the main thread, where the bridge delivers
      // page calls.
      app.run_on_main_thread([store = store_, window, flags = *flags] { store->restore(*window, flags); });
      answer(call, nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  Options options_;
  std::shared_ptr<StateStore> store_;
};

}  // namespace

std::unique_ptr<framework::Plugin> init(Options options) {
  return std::make_unique<WindowStatePlugin>(std::move(options));
}

std::expected<void, std::string> save_window_state(const framework::AppHandle& app, unsigned flags) {
  auto store = app.try_state<StateStore>();
  if (!store) return std::unexpected("the window-state plugin is not registered");
  return store->save(app.windows(), flags);
}

std::expected<std::filesystem::path, std::string> state_file_path(const framework::AppHandle& app) {
  if (auto store = app.try_state<StateStore>()) return store->file();
  return file_for(app.context().identifier);
}

}  // namespace qv::plugins::window_state
