#include "plugins/store/store.hpp"

#include <map>

#include "platform/known_folders.hpp"

namespace qv::plugins::store {
namespace {


namespace fs = std::filesystem;
using nlohmann::json;

// Every store opened in this run, by file. Kept as managed state so that it
// lives as long as the application.
struct OpenStores {
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<Store>> stores;
};

std::shared_ptr<OpenStores> open_stores(const framework::AppHandle& app) {
  if (auto existing = app.try_state<OpenStores>()) return existing;
  // Two first callers may race here; managed state keeps the first.
  app.manage(std::make_shared<OpenStores>());
  return app.try_state<OpenStores>();
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir(const framework::AppHandle& app) {
  auto base = platform::local_data_dir();
  if (!base) return std::unexpected(base.error());
  return *base / app.context().identifier;
}

std::expected<std::shared_ptr<Store>, std::string> open_store(const framework::AppHandle& app,
                                                             const std::string& file_name,
                                                             const StoreOptions& options) {
  auto name = store_name(file_name);
  if (!name) return std::unexpected(name.error());
  auto dir = app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = *dir / *name;
  auto stores = open_stores(app);
  std::shared_ptr<Store> store;
  bool fresh = false;
  {
    std::lock_guard lock(stores->mutex);
    auto& slot = stores->stores[file];
    if (!slot) {
      // The event bus belongs to the application, which outlives its stores.
      framework::EventBus* bus = &app.events();
      slot = std::make_shared<Store>(file, name->generic_string(), options,
                                     [bus](const nlohmann::json& change) { bus->emit(kChangeEvent, json_text(change)); });
      fresh = true;
      // Loaded under the registry's lock, so that nobody sees it half read.
      if (!options.create_new) slot->load();
    }
    store = slot;
  }
  if (options.create_new) {
    if (!fresh) store->set_options(options);
    store->replace_with_defaults();
  }
  return store;
}

std::shared_ptr<Store> find_store(const framework::AppHandle& app, const std::string& file_name) {
  auto name = store_name(file_name);
  auto dir = app_data_dir(app);
  if (!name || !dir) return nullptr;
  auto stores = app.try_state<OpenStores>();
  if (!stores) return nullptr;
  std::lock_guard lock(stores->mutex);
  const auto it = stores->stores.find(*dir / *name);
  return it == stores->stores.end() ? nullptr : it->second;
}

void flush_stores(const framework::AppHandle& app) {
  auto stores = app.try_state<OpenStores>();
  if (!stores) return;
  std::vector<std::shared_ptr<Store>> list;
  {
    std::lock_guard lock(stores->mutex);
    for (const auto& [file, store] : stores->stores) list.push_back(store);
  }
  for (const auto& store : list) store->flush();
}

}  // namespace qv::plugins::store
