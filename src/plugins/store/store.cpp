#include "plugins/store/store.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace qv::plugins::store {
namespace {

// Every store opened in this run, by path. Kept as managed state so that
// it lives as long as the application.
struct OpenStores {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores;
};

std::shared_ptr<OpenStores> open_stores(const framework::AppHandle& app) {
  if (auto existing = app.try_state<OpenStores>()) return existing;
  // Two first callers may race here; managed state keeps the first.
  app.manage(std::make_shared<OpenStores>());
  return app.try_state<OpenStores>();
}

nlohmann::json load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

Store::Store(std::filesystem::path path, nlohmann::json data) : path_(std::move(path)), data_(std::move(data)) {}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  return data_.erase(key) > 0;
}

std::expected<void, std::string> Store::save() const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    try {
      text = data_.dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return platform::write_file_atomically(path_, text);
}

std::expected<std::filesystem::path, std::string> app_data_dir(const framework::AppHandle& app) {
  auto base = platform::local_data_dir();
  if (!base) return std::unexpected(base.error());
  return *base / app.context().identifier;
}

std::expected<std::shared_ptr<Store>, std::string> open_store(const framework::AppHandle& app,
                                                             const std::string& file_name) {
  auto dir = app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path path = *dir / file_name;
  auto stores = open_stores(app);
  std::lock_guard lock(stores->mutex);
  auto& slot = stores->stores[path];
  if (!slot) slot = std::make_shared<Store>(path, load(path));
  return slot;
}

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NamedPlugin>("store"); }

}  // namespace qv::plugins::store
