#pragma once
// Key-value stores, one JSON object per file in the application's data
// folder (the local data folder joined with the application's identifier).
//
// A store is loaded on its first opening and then shared by every later
// opening of the same file for the rest of the run: by every page (which
// holds it through resource ids) and by the shell's own settings. A value
// set is seen by every later read, and each change is announced to pages as
// the event kChangeEvent.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "plugins/named_plugin.hpp"
#include "plugins/store/store_file.hpp"

namespace qv::plugins::store {

inline constexpr std::string_view kPluginName = "store";
inline constexpr std::string_view kChangeEvent = "store://change";

// The application's data folder, where store files live.
std::expected<std::filesystem::path, std::string> app_data_dir(const framework::AppHandle& app);

// The store kept in `file_name` (resolved against the data folder), loaded
// on first use with `options`. A later opening returns the same store; its
// options then stay those of the first, unless `create_new` is given.
std::expected<std::shared_ptr<Store>, std::string> open_store(const framework::AppHandle& app,
                                                             const std::string& file_name,
                                                             const StoreOptions& options = {});
// The store of `file_name` when it is open in this run.
std::shared_ptr<Store> find_store(const framework::AppHandle& app, const std::string& file_name);
// Saves every store whose automatic save is still waiting (at exit).
void flush_stores(const framework::AppHandle& app);

std::unique_ptr<framework::Plugin> init();

// The page script that attaches the store interface to the global bridge
// object (store.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::store
