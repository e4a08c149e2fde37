#pragma once
// Key-value stores, one JSON object per file in the application's data
// folder (the local data folder joined with the application's identifier).
//
// A store is loaded on its first opening and then shared by every later
// opening of the same file for the rest of the run, so a value set is seen
// by every later read. A missing or unreadable file gives an empty store.
// Saving writes the whole object and replaces the file atomically.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "plugins/named_plugin.hpp"

namespace qv::plugins::store {

class Store {
 public:
  Store(std::filesystem::path path, nlohmann::json data);

  // The value under `key`, or nothing when the key is absent.
  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  // True when the key was present.
  bool remove(const std::string& key);
  // Writes every key to the file, creating its folder when missing.
  std::expected<void, std::string> save() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  nlohmann::json data_;
};

// The application's data folder, where store files live.
std::expected<std::filesystem::path, std::string> app_data_dir(const framework::AppHandle& app);

// The store kept in `file_name` (resolved against the data folder), loaded
// on first use.
std::expected<std::shared_ptr<Store>, std::string> open_store(const framework::AppHandle& app,
                                                             const std::string& file_name);

std::unique_ptr<framework::Plugin> init();

}  // namespace qv::plugins::store
