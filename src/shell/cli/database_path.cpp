#include "shell/cli/database_path.hpp"

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"

namespace qv::shell {

std::expected<std::filesystem::path, std::string> sqlite_db_path() {
  std::filesystem::path base;
  if (const auto xdg = platform::env_var("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    base = platform::path_from_utf8(*xdg);
  } else {
    auto home = platform::home_dir();
    if (!home) return std::unexpected("cannot determine home directory");
    base = *home / ".local" / "share";
  }
  return base / "quorvel-go" / "quorvel.db";
}

bool sqlite_db_exists() {
  auto path = sqlite_db_path();
  if (!path) return true;
  // Like a stat that follows links: success is existence, every failure
  // (missing, no permission, ...) counts as absent.
  std::error_code ec;
  return std::filesystem::exists(*path, ec) && !ec;
}

}  // namespace qv::shell
