#include "plugins/store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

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

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// A temporary file in the same folder, written and flushed to disk, then
// renamed over the old file: a crash leaves the old content or the new, never
// a torn file.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::string& content) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno_text(errno));
  const auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  }
  // Make the rename itself durable.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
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
  return replace_file(path_, text);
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
