/*
 * Holds a JSON object in memory, fills it from a file and writes it back whole, on request or
 * after a quiet time. Changes alter data_ under its lock, go to the sink, and then, except after
 * load, reach changed(), which restarts the timer that leads to write(). Locks nest in one order:
 * announce_mutex_ or save_mutex_ first, data_mutex_ inside; none of the others is taken while
 * timer_mutex_ is held. A store needs a shared_ptr owner, since the timer reaches it through
 * weak_from_this.
 */
#include "plugins/store/store_file.hpp"

#include <cstdio>
#include <set>

#include "async/runtime.hpp"
#include "logging/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "platform/regular_file.hpp"

namespace qv::plugins::store {
namespace {


namespace fs = std::filesystem;
using nlohmann::json;

// True when no container in `value` lies deeper than `levels` below it.
// The recursion stops at the bound, so it cannot exhaust the stack.
bool within_depth(const json& value, int levels) {
  // Each container uses up one level and a scalar none: with `levels` 1, [1] passes and [[]] is
  // refused.
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  for (const auto& item : value)
    if (!within_depth(item, levels - 1)) return false;
  return true;
}

// "20261217T064600.123Z": when a file was put aside, in a name that sorts.
std::string timestamp() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  // The system clock counts in UTC, so taking off the whole days leaves the UTC time of day.
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

// What a store file holds: its object, or why it cannot be used and whether
// something worth keeping lies at the path.
struct FileContent {
  json data = json::object();
  std::optional<std::string> problem;
  bool worth_keeping = false;
};

// `problem` makes load warn and `worth_keeping` makes write put the file aside. They are separate
// because a folder at the path deserves the warning but not the renaming, and a missing file
// neither.
FileContent read_store_file(const fs::path& file) {
  auto text = platform::read_regular_file(file);
  if (!text) {
    switch (text.error().kind) {
      case platform::ReadFailure::Missing:
        return {};
      case platform::ReadFailure::NotRegular:
        return {.data = json::object(), .problem = "not a regular file", .worth_keeping = false};
      case platform::ReadFailure::TooLarge:
      case platform::ReadFailure::Unreadable:
        return {.data = json::object(), .problem = text.error().message, .worth_keeping = true};
    }
  }
  json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value; an empty file ends here
  // too.
  if (parsed.is_discarded()) return {.data = json::object(), .problem = "not valid JSON", .worth_keeping = true};
  if (!parsed.is_object()) return {.data = json::object(), .problem = "not a JSON object", .worth_keeping = true};
  if (!within_depth(parsed, kMaxDepth)) return {.data = json::object(), .problem = "nested too deeply", .worth_keeping = true};
  return {.data = std::move(parsed), .problem = std::nullopt, .worth_keeping = false};
}

}  // namespace

std::expected<StoreOptions, std::string> options_from_json(const json& options) {
  StoreOptions result;
  if (options.is_null()) return result;
  if (!options.is_object()) return std::unexpected("store options must be an object");
  if (const auto it = options.find("defaults"); it != options.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("store option `defaults` must be an object");
    if (!within_depth(*it, kMaxDepth)) return std::unexpected("store option `defaults` is nested too deeply");
    // Defaults that no store file could hold would make every save fail.
    if (json_text(*it).size() > platform::kDefaultReadLimit)
      return std::unexpected("store option `defaults` is larger than the " +
                             std::to_string(platform::kDefaultReadLimit) + " bytes a store file may hold");
    result.defaults = *it;
  }
  if (const auto it = options.find("autoSave"); it != options.end() && !it->is_null()) {
    if (it->is_boolean()) {
      // true gives the default of 100 ms and false no automatic save, while 0 is a valid delay. A
      // number such as 100.0 is refused, since it is parsed as a float.
      result.auto_save = it->get<bool>() ? std::optional(kDefaultAutoSave) : std::nullopt;
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 86'400'000) {
      result.auto_save = std::chrono::milliseconds(it->get<std::int64_t>());
    } else {
      return std::unexpected("store option `autoSave` must be a boolean or a number of milliseconds");
    }
  }
  for (auto [key, flag] : {std::pair{"createNew", &result.create_new},
                           std::pair{"overrideDefaults", &result.override_defaults}}) {
    const auto it = options.find(key);
    if (it == options.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::unexpected(std::string("store option `") + key + "` must be a boolean");
    *flag = it->get<bool>();
  }
  return result;
}

Store::Store(fs::path file, std::string name, StoreOptions options, ChangeSink sink)
    : file_(std::move(file)), name_(std::move(name)), sink_(std::move(sink)), options_(std::move(options)) {}

Store::~Store() {
  // A handler already queued finds its weak pointer expired and does nothing. A waiting change is
  // not written here, so flush has to run before the last owner lets go.
  std::lock_guard lock(timer_mutex_);
  if (timer_) timer_->cancel();
}

StoreOptions Store::options() const {
  std::lock_guard lock(data_mutex_);
  return options_;
}

void Store::set_options(StoreOptions options) {
  std::lock_guard lock(data_mutex_);
  options_ = std::move(options);
}

void Store::load(bool ignore_defaults) {
  FileContent content;
  {
    // The save lock keeps a write from replacing or renaming the file between the reading and the
    // setting of keep_aside_, so the flag fits the file that was read.
    std::lock_guard save_lock(save_mutex_);
    content = read_store_file(file_);
    std::lock_guard lock(data_mutex_);
    keep_aside_ = content.worth_keeping;
  }
  if (content.problem) {
    log::warn(kLogTarget, "Store file cannot be read; using an empty store",
              {{"path", platform::path_to_utf8(file_)}, {"reason", *content.problem}});
  }
  json data = ignore_defaults ? json::object() : options().defaults;
  // Merges top-level keys only: defaults {"a":1,"b":2} under a file with {"b":3} give
  // {"a":1,"b":3}, and a nested object from the file replaces the default one whole.
  for (auto& [key, value] : content.data.items()) data[key] = std::move(value);
  // No changed() follows, so loading alone schedules no save.
  replace(std::move(data));
}

void Store::replace_with_defaults() {
  replace(options().defaults);
  // Runs even when the content already equals the defaults, so a newly created store still gets
  // its file when automatic saving is on.
  changed();
}

void Store::replace(json data) {
  std::vector<json> changes;
  std::lock_guard order(announce_mutex_);
  {
    std::lock_guard lock(data_mutex_);
    // Removed keys are announced first, then new and altered ones; equal values stay silent. Going
    // from {"a":1,"b":2} to {"b":2,"c":3} announces "a" as gone and "c" as 3.
    for (const auto& [key, value] : data_.items())
      if (!data.contains(key)) changes.push_back({{"path", name_}, {"key", key}, {"value", nullptr}, {"exists", false}});
    for (const auto& [key, value] : data.items()) {
      const auto old = data_.find(key);
      if (old == data_.end() || *old != value)
        changes.push_back({{"path", name_}, {"key", key}, {"value", value}, {"exists", true}});
    }
    data_ = std::move(data);
    text_size_.reset();
    // The first reading of the file is no change that anyone could have
    // heard of before.
    if (!loaded_) changes.clear();
    loaded_ = true;
  }
  // data_mutex_ is free again by now: it is not recursive, and a listener that reads or changes
  // the store takes it.
  announce(changes);
}

void Store::announce(const std::vector<json>& changes) {
  if (!sink_) return;
  for (const auto& change : changes) sink_(change);
}

std::optional<json> Store::get(const std::string& key) const {
  std::lock_guard lock(data_mutex_);
  const auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(data_mutex_);
  return data_.contains(key);
}

std::expected<void, std::string> Store::set(const std::string& key, json value) {
  if (!within_depth(value, kMaxDepth))
    return std::unexpected("the value is nested deeper than " + std::to_string(kMaxDepth) + " levels");
  // A store that a save cannot write would fail every later save until the
  // key went again: what would not fit into the file is refused here. The
  // value's text is measured before any lock is taken.
  const std::size_t value_size = json_text(value).size();
  const auto too_large = [] {
    return std::unexpected("the value would make the store larger than the " +
                           std::to_string(platform::kDefaultReadLimit) + " bytes a store file may hold");
  };
  if (value_size > platform::kDefaultReadLimit) return too_large();
  {
    std::lock_guard order(announce_mutex_);
    json change;
    {
      std::lock_guard lock(data_mutex_);
      const std::size_t before = text_size_locked();
      const auto old = data_.find(key);
      // The object's text is "{" entries joined by "," "}", each entry the
      // key's text, ":" and the value's text.
      const std::size_t after = old != data_.end()
                                    ? before - json_text(*old).size() + value_size
                                    : before + json_text(json(key)).size() + 1 + value_size + (data_.empty() ? 0 : 1);
      if (after > platform::kDefaultReadLimit) return too_large();
      // Copies the value, so it must come before the move below.
      change = {{"path", name_}, {"key", key}, {"value", value}, {"exists", true}};
      data_[key] = std::move(value);
      text_size_ = after;
    }
    announce({std::move(change)});
  }
  changed();
  return {};
}

std::size_t Store::text_size_locked() const {
  // The whole object is dumped only when its size was forgotten, so a run of set calls pays for
  // that at most once.
  if (!text_size_) text_size_ = json_text(data_).size();
  return *text_size_;
}

bool Store::remove(const std::string& key) {
  bool removed = false;
  {
    std::lock_guard order(announce_mutex_);
    {
      std::lock_guard lock(data_mutex_);
      removed = data_.erase(key) > 0;
      if (removed) text_size_.reset();
    }
    if (removed) announce({{{"path", name_}, {"key", key}, {"value", nullptr}, {"exists", false}}});
  }
  // Removing an absent key neither announces anything nor moves a waiting save.
  if (removed) changed();
  return removed;
}

void Store::clear() {
  // The defaults are not put back here, but a later load lays them under the file's content again
  // unless `override_defaults` is set.
  replace(json::object());
  changed();
}

void Store::reset() {
  replace(options().defaults);
  changed();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::string> list;
  for (const auto& [key, value] : data_.items()) list.push_back(key);
  return list;
}

std::vector<json> Store::values() const {
  std::lock_guard lock(data_mutex_);
  return {data_.begin(), data_.end()};
}

std::vector<std::pair<std::string, json>> Store::entries() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::pair<std::string, json>> list;
  for (const auto& [key, value] : data_.items()) list.emplace_back(key, value);
  return list;
}

std::size_t Store::length() const {
  std::lock_guard lock(data_mutex_);
  return data_.size();
}

// A change was made: with automatic saving, (re)start the quiet time; every
// further change within it moves the save on.
void Store::changed() {
  // Read before the timer lock is taken, because options() locks data_mutex_.
  const auto delay = options().auto_save;
  if (!delay) return;
  std::lock_guard lock(timer_mutex_);
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(async::Runtime::global().executor());
  timer_->expires_after(*delay);  // cancels the wait in progress
  save_pending_ = true;
  // Cancelling cannot recall a handler that is already queued as expired. The number makes it
  // stale: if a second change raises it from 1 to 2, the handler carrying 1 returns without
  // saving.
  const std::uint64_t generation = ++timer_generation_;
  timer_->async_wait([weak = weak_from_this(), generation](const std::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) self->deferred_save(generation);
  });
}

void Store::deferred_save(std::uint64_t generation) {
  {
    std::lock_guard lock(timer_mutex_);
    if (generation != timer_generation_ || !save_pending_) return;
    // Cleared before the write, so a change made during the write sets it again and gets a save of
    // its own.
    save_pending_ = false;
  }
  // Runs on a runtime worker, where nothing may escape.
  std::string error;
  try {
    if (auto saved = write(); !saved) error = saved.error();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty())
    log::warn(kLogTarget, "Automatic save of a store failed", {{"path", platform::path_to_utf8(file_)}, {"error", error}});
}

std::expected<void, std::string> Store::save() {
  {
    std::lock_guard lock(timer_mutex_);
    // The write below takes the whole current content, which leaves the waiting save nothing to
    // do.
    save_pending_ = false;
    ++timer_generation_;
    if (timer_) timer_->cancel();
  }
  return write();
}

void Store::flush() {
  {
    std::lock_guard lock(timer_mutex_);
    // The lock must end with this block, since save() takes the same non-recursive mutex.
    if (!save_pending_) return;
  }
  if (auto saved = save(); !saved)
    log::warn(kLogTarget, "Saving a store failed", {{"path", platform::path_to_utf8(file_)}, {"error", saved.error()}});
}

std::expected<void, std::string> Store::write() {
  std::lock_guard save_lock(save_mutex_);
  // The snapshot is taken under the save lock: a save that waited here
  // writes a state at least as new as the one written before it.
  std::string text;
  bool keep_aside = false;
  {
    // Held for the snapshot only, so reads and changes go on while the disk is busy.
    std::lock_guard lock(data_mutex_);
    text = json_text(data_);
    text_size_ = text.size();
    keep_aside = keep_aside_;
  }
  // A file larger than a read accepts would be put aside as unreadable at
  // the next start, taking everything with it.
  if (text.size() > platform::kDefaultReadLimit)
    return std::unexpected("the store is larger than the " + std::to_string(platform::kDefaultReadLimit) +
                           " bytes a store file may hold");
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // A failure here ends the save, because going on would overwrite the very content that is to be
  // kept.
  if (keep_aside) {
    if (auto kept = keep_unreadable_file_aside(); !kept) return kept;
  }
  return platform::write_file_atomically(file_, text);
}

// Called under the save lock, before the first save replaces a file whose
// content could not be read: the user's data stays beside the store.
std::expected<void, std::string> Store::keep_unreadable_file_aside() {
  std::error_code ec;
  // symlink_status looks at the path itself, so a link with a missing target still counts as
  // present. With nothing there, nothing needs keeping and the flag is dropped.
  if (!fs::exists(fs::symlink_status(file_, ec))) {
    std::lock_guard lock(data_mutex_);
    keep_aside_ = false;
    return {};
  }
  const std::string stem = platform::path_to_utf8(file_.filename()) + ".corrupt-" + timestamp();
  fs::path aside = file_.parent_path() / stem;
  // A rename can replace an existing file, so a taken name gets "-2", then "-3", until one is
  // free.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n)
    aside = file_.parent_path() / (stem + "-" + std::to_string(n));
  fs::rename(file_, aside, ec);
  if (ec) return std::unexpected("cannot keep the unreadable store file aside: " + ec.message());
  log::warn(kLogTarget, "Kept the unreadable store file aside", {{"path", platform::path_to_utf8(file_)}, {"kept_as", platform::path_to_utf8(aside)}});
  // Reached only after the rename worked; after a failure the flag stays set and the next save
  // tries again.
  std::lock_guard lock(data_mutex_);
  keep_aside_ = false;
  return {};
}

// The size limits count the bytes of this same text, so a replaced character counts at the length
// it has in the file.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<fs::path, std::string> store_name(std::string_view name) {
  if (name.empty()) return std::unexpected("the store path is empty");
  if (name.find('\0') != std::string_view::npos) return std::unexpected("the store path contains a NUL character");
  const fs::path path(name);
  if (path.has_root_name() || path.has_root_directory())
    return std::unexpected("the store path must be relative to the application's data folder");
  // Checked before normalising, which would turn "a/../b" into "b" and hide the "..". Whole parts
  // are compared, so "a..b" passes.
  for (const auto& part : path)
    if (part == "..") return std::unexpected("the store path must not leave the application's data folder");
  fs::path normal = path.lexically_normal();
  // "." and "a/" are refused here, while "a/b.json" passes as a file in a subfolder.
  if (normal.empty() || !normal.has_filename() || normal == ".")
    return std::unexpected("the store path names no file");
  return normal;
}

}  // namespace qv::plugins::store
