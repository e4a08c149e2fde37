#include "plugins/window_state/window_state.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "framework/window.hpp"
#include "logging/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/regular_file.hpp"
#include "plugins/log_targets.hpp"

namespace qv::plugins::window_state {
namespace {

using nlohmann::json;

// One window's saved state; a part that was never saved (or did not read
// back as the right kind of number) is absent.
struct Record {
  std::optional<std::uint32_t> width, height;
  std::optional<std::int32_t> x, y;
  std::optional<bool> maximized, fullscreen;

  json to_json() const {
    json out = json::object();
    if (width) out["width"] = *width;
    if (height) out["height"] = *height;
    if (x) out["x"] = *x;
    if (y) out["y"] = *y;
    if (maximized) out["maximized"] = *maximized;
    if (fullscreen) out["fullscreen"] = *fullscreen;
    return out;
  }
};

using Records = std::map<std::string, Record>;

// Reads the state file in one pass and stops at the first thing that is not
// the file's shape: an object from label to a flat record of numbers and
// booleans. Nothing deeper than a record is ever built, so a file nested a
// million levels deep costs neither stack nor memory, and fields the program
// does not know are dropped rather than carried into the next save.
class RecordsReader : public json::json_sax_t {
 public:
  Records take() { return std::move(records_); }

  bool null() override { return false; }
  bool string(string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool boolean(bool value) override {
    if (depth_ != 2) return false;
    if (field_ == "maximized") current().maximized = value;
    if (field_ == "fullscreen") current().fullscreen = value;
    return true;
  }
  bool number_integer(number_integer_t value) override { return integer(value < 0, value); }
  bool number_unsigned(number_unsigned_t value) override { return integer(false, value); }
  bool number_float(number_float_t, const string_t&) override { return depth_ == 2; }

  bool start_object(std::size_t) override {
    if (depth_ >= 2) return false;
    if (++depth_ == 2) records_[label_] = Record{};
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    (depth_ == 1 ? label_ : field_) = name;
    return true;
  }

 private:
  Record& current() { return records_[label_]; }

  template <class T>
  static std::optional<T> in_range(bool negative, auto value) {
    if (negative) {
      const auto v = static_cast<std::int64_t>(value);
      if (v < std::int64_t{std::numeric_limits<T>::min()}) return std::nullopt;
      return static_cast<T>(v);
    }
    const auto v = static_cast<std::uint64_t>(value);
    if (v > std::uint64_t{std::numeric_limits<T>::max()}) return std::nullopt;
    return static_cast<T>(v);
  }

  bool integer(bool negative, auto value) {
    if (depth_ != 2) return false;
    Record& record = current();
    if (field_ == "width" || field_ == "height") {
      auto size = in_range<std::uint32_t>(negative, value);
      if (size == 0u) size.reset();
      (field_ == "width" ? record.width : record.height) = size;
    } else if (field_ == "x" || field_ == "y") {
      (field_ == "x" ? record.x : record.y) = in_range<std::int32_t>(negative, value);
    }
    return true;
  }

  Records records_;
  std::string label_, field_;
  int depth_ = 0;
};

// The saved records, or none when the file holds anything else.
std::optional<Records> parse_records(std::string_view text) {
  RecordsReader reader;
  if (!json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true)) return std::nullopt;
  return reader.take();
}

bool fits_on(const framework::MonitorArea& monitor, framework::PhysicalSize size) {
  return size.width <= monitor.size.width && size.height <= monitor.size.height;
}

// Whether the monitor shows at least kMinGrip (or all, for a smaller window)
// of the title bar of a window of `size` at `at`.
bool title_bar_shows_on(const framework::MonitorArea& monitor, framework::PhysicalPosition at,
                        framework::PhysicalSize size) {
  const std::int64_t bar_height = std::min(kTitleBarHeight, size.height);
  const std::int64_t left = std::max<std::int64_t>(monitor.position.x, at.x);
  const std::int64_t top = std::max<std::int64_t>(monitor.position.y, at.y);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{monitor.position.x} + monitor.size.width, std::int64_t{at.x} + size.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{monitor.position.y} + monitor.size.height, std::int64_t{at.y} + bar_height);
  const std::int64_t need_width = std::min<std::int64_t>(kMinGrip.width, size.width);
  const std::int64_t need_height = std::min<std::int64_t>(kMinGrip.height, bar_height);
  return right - left >= std::max<std::int64_t>(need_width, 1) && bottom - top >= std::max<std::int64_t>(need_height, 1);
}

// The saved records and the file they live in. Managed as application state
// so that the program can ask for a save without knowing the plugin.
class StateStore {
 public:
  StateStore(std::expected<std::filesystem::path, std::string> file, Options options)
      : file_(std::move(file)), options_(std::move(options)) {}

  const std::expected<std::filesystem::path, std::string>& file() const { return file_; }

  bool denied(const std::string& label) const {
    return std::ranges::find(options_.denylist, label) != options_.denylist.end();
  }

  std::expected<void, std::string> save(const std::vector<std::shared_ptr<framework::Window>>& windows,
                                        unsigned flags) {
    if (!file_) return std::unexpected(file_.error());
    std::lock_guard lock(mutex_);
    load();
    for (const auto& window : windows) {
      if (!window->is_alive() || denied(window->label())) continue;
      Record& record = records_[window->label()];
      const bool maximized = window->is_maximized();
      const bool fullscreen = window->is_fullscreen();
      // A maximised, full-screen or minimised window does not show the size
      // and place it returns to, so the last normal ones are kept.
      const bool normal = !maximized && !fullscreen && !window->is_minimized();
      if ((flags & kSize) && normal) {
        const auto size = window->inner_size();
        if (size.width > 0 && size.height > 0) {
          record.width = size.width;
          record.height = size.height;
        }
      }
      if ((flags & kPosition) && normal) {
        const auto position = window->outer_position();
        record.x = position.x;
        record.y = position.y;
      }
      if (flags & kMaximized) record.maximized = maximized;
      if (flags & kFullscreen) record.fullscreen = fullscreen;
    }
    json out = json::object();
    for (const auto& [label, record] : records_) out[label] = record.to_json();
    std::error_code ec;
    std::filesystem::create_directories(file_->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    return platform::write_file_atomically(*file_, out.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  // Gives `window` its saved state, as far as `flags` ask; main thread.
  void restore(framework::Window& window, unsigned flags) {
    if (denied(window.label())) return;
    Record record;
    {
      std::lock_guard lock(mutex_);
      load();
      const auto it = records_.find(window.label());
      if (it == records_.end()) return;
      record = it->second;
    }
    const auto monitors = window.available_monitors();
    std::optional<framework::PhysicalSize> saved_size;
    if ((flags & kSize) && record.width && record.height) saved_size = framework::PhysicalSize{*record.width, *record.height};
    std::optional<framework::PhysicalPosition> saved_position;
    if ((flags & kPosition) && record.x && record.y) saved_position = framework::PhysicalPosition{*record.x, *record.y};
    const auto given = restorable(saved_size, saved_position, window.outer_size(), monitors);
    if (given.size) (void)window.set_size(*given.size);
    if (given.position) (void)window.set_position(*given.position);
    if ((flags & kMaximized) && record.maximized) {
      if (*record.maximized) {
        (void)window.maximize();
      } else {
        (void)window.unmaximize();
      }
    }
    if ((flags & kFullscreen) && record.fullscreen) (void)window.set_fullscreen(*record.fullscreen);
  }

 private:
  // Reads the file on first use rather than when the plugin starts, so that
  // a warning about it reaches the log, which starts after the plugins.
  // Anything but a regular file of the right shape counts as no saved state;
  // the next save replaces it. Caller holds the mutex.
  void load() {
    if (loaded_ || !file_) return;
    loaded_ = true;
    auto text = platform::read_regular_file(*file_);
    if (!text) {
      if (text.error().kind != platform::ReadFailure::Missing)
        log::warn(target::kWindowState, "Ignoring the saved window state: " + text.error().message,
                  {{"path", file_->string()}});
      return;
    }
    auto records = parse_records(*text);
    if (!records) {
      log::warn(target::kWindowState, "Ignoring the saved window state: not a window-state file",
                {{"path", file_->string()}});
      return;
    }
    records_ = std::move(*records);
  }

  const std::expected<std::filesystem::path, std::string> file_;
  const Options options_;
  std::mutex mutex_;
  bool loaded_ = false;
  Records records_;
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

Restorable restorable(std::optional<framework::PhysicalSize> saved_size,
                      std::optional<framework::PhysicalPosition> saved_position,
                      framework::PhysicalSize current_size, std::span<const framework::MonitorArea> monitors) {
  Restorable given;
  // A size of a few pixels, or one larger than every monitor, is not one the
  // user gave the window: the toolkit would make it unusable (a window
  // nobody can find, or one whose web content eats gigabytes). The window
  // then keeps the size it was built with.
  if (saved_size && saved_size->width >= kMinRestoredSize.width && saved_size->height >= kMinRestoredSize.height) {
    const bool fits = monitors.empty() ? fits_on({{}, kMaxRestoredSizeWithoutMonitors}, *saved_size)
                                       : std::ranges::any_of(monitors, [&](const auto& m) { return fits_on(m, *saved_size); });
    if (fits) given.size = saved_size;
  }
  // A place on a monitor that is gone, or one that leaves too little of the
  // title bar on screen to see and drag, would lose the window; it then
  // opens where the system puts it.
  if (saved_position) {
    framework::PhysicalSize extent = given.size ? *given.size : current_size;
    // A window not measured yet counts as one pixel, so that its corner decides.
    extent = {std::max(extent.width, 1u), std::max(extent.height, 1u)};
    if (monitors.empty() ||
        std::ranges::any_of(monitors, [&](const auto& m) { return title_bar_shows_on(m, *saved_position, extent); }))
      given.position = saved_position;
  }
  return given;
}

std::expected<std::filesystem::path, std::string> state_file_path(const framework::AppHandle& app) {
  if (auto store = app.try_state<StateStore>()) return store->file();
  return file_for(app.context().identifier);
}

}  // namespace qv::plugins::window_state
