#pragma once
// One key-value store: a JSON object kept in one file, with its defaults,
// its change announcements and its saving. Which stores exist and where
// their files lie is store.hpp's business.
//
// Reading: a missing file gives an empty store. A file that is not a
// regular file (a folder, FIFO or device), or that is too large, unreadable
// or not a JSON object, also gives an empty store, with a WARN line; when it
// held content (everything but a non-regular file), it is renamed aside to
// "<name>.corrupt-<time>" just before the first save would replace it.
//
// Saving writes the whole object and replaces the file atomically. Saves of
// one store are serialised, each taking its snapshot only once the previous
// one is on disk, so the newest state always wins on disk. Changes may also
// be saved on their own after a quiet time (automatic saving); an explicit
// save replaces a save that is still waiting.

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/resources.hpp"
#include "plugins/log_targets.hpp"

namespace qv::plugins::store {

// The stores keep the shell's own settings, so their warnings go out under
// the shell's module path, which the default log filter admits.
inline constexpr std::string_view kLogTarget = target::kStore;
// Deeper values are refused: writing and reading JSON recurses per level.
inline constexpr int kMaxDepth = 256;
inline constexpr std::chrono::milliseconds kDefaultAutoSave{100};

struct StoreOptions {
  // Values a key has while the file does not set it.
  nlohmann::json defaults = nlohmann::json::object();
  // Quiet time after a change before it is saved on its own; none: only
  // explicit saves write the file.
  std::optional<std::chrono::milliseconds> auto_save = kDefaultAutoSave;
  // Start from the defaults alone, ignoring the file (and, for a store that
  // is already open, replacing its content).
  bool create_new = false;
  // Take the file's content as it is, without the defaults under it.
  bool override_defaults = false;
};

// Reads options as a page sends them: {defaults?, autoSave?: boolean |
// milliseconds, createNew?, overrideDefaults?}.
std::expected<StoreOptions, std::string> options_from_json(const nlohmann::json& options);

class Store final : public framework::Resource, public std::enable_shared_from_this<Store> {
 public:
  // Receives {path, key, value, exists} for every key that changed.
  using ChangeSink = std::function<void(const nlohmann::json& change)>;

  // `name` is the file name relative to the data folder, as announced in
  // change events; nothing is read until load().
  Store(std::filesystem::path file, std::string name, StoreOptions options, ChangeSink sink);
  ~Store() override;

  // Reads the file, with the defaults under its content unless told
  // otherwise; announces every key whose value changed.
  void load(bool ignore_defaults);
  void load() { load(options().override_defaults); }
  // Makes the defaults the whole content (the file is not read) and saves
  // that like any change.
  void replace_with_defaults();
  // Takes new options (a page that creates the store anew brings its own).
  void set_options(StoreOptions options);
  StoreOptions options() const;

  // The value under `key`, or nothing when the key is absent.
  std::optional<nlohmann::json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  // Fails when the value is nested deeper than kMaxDepth, or when the store
  // would no longer fit into a store file (platform::kDefaultReadLimit).
  std::expected<void, std::string> set(const std::string& key, nlohmann::json value);
  // True when the key was present.
  bool remove(const std::string& key);
  void clear();
  // Back to the defaults (empty when there are none).
  void reset();
  std::vector<std::string> keys() const;
  std::vector<nlohmann::json> values() const;
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  std::size_t length() const;

  // Writes every key to the file, creating its folder when missing.
  std::expected<void, std::string> save();
  // Saves now when an automatic save is still waiting.
  void flush();

  const std::filesystem::path& path() const { return file_; }
  const std::string& name() const { return name_; }

 private:
  // Replaces the whole content and announces what changed.
  void replace(nlohmann::json data);
  void announce(const std::vector<nlohmann::json>& changes);
  void changed();
  std::expected<void, std::string> write();
  // The length of the content's JSON text; data_mutex_ held.
  std::size_t text_size_locked() const;
  std::expected<void, std::string> keep_unreadable_file_aside();
  void deferred_save(std::uint64_t generation);

  const std::filesystem::path file_;
  const std::string name_;
  const ChangeSink sink_;

  mutable std::mutex data_mutex_;
  nlohmann::json data_ = nlohmann::json::object();
  // The length of data_'s JSON text when known; forgotten by every change
  // but set, which keeps it up to date.
  mutable std::optional<std::size_t> text_size_;
  StoreOptions options_;
  // The file at the path held something that could not be read as a store.
  bool keep_aside_ = false;
  bool loaded_ = false;

  // Held for a whole save (snapshot, write, rename) so that saves reach the
  // disk in the order of their snapshots; also keeps reloads and the
  // renaming aside out of a save's way.
  std::mutex save_mutex_;
  // Orders change announcements like the changes themselves. Recursive: a
  // native listener may change the store again.
  std::recursive_mutex announce_mutex_;

  std::mutex timer_mutex_;
  std::unique_ptr<asio::steady_timer> timer_;
  std::uint64_t timer_generation_ = 0;
  bool save_pending_ = false;
};

// The file name as a store path: relative, inside the data folder (no root,
// no ".."), naming a file; normalised ("./a/../b" is refused, "./b" is "b").
std::expected<std::filesystem::path, std::string> store_name(std::string_view name);

// A value as compact JSON text, as store files and change events carry it;
// text that is not UTF-8 is replaced rather than refused.
std::string json_text(const nlohmann::json& value);

}  // namespace qv::plugins::store
