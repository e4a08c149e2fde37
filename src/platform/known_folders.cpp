#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::platform {
namespace {

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::filesystem::path(v) : std::filesystem::path();
}

// XDG base folders must be absolute; a relative value is ignored, as the
// XDG specification asks.
std::expected<std::filesystem::path, std::string> xdg_or_home(const char* var, const char* below_home) {
  auto p = env_path(var);
  if (!p.empty() && p.is_absolute()) return p;
  auto home = home_dir();
  if (!home) return home;
  return *home / below_home;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_dir() {
  if (auto p = env_path("HOME"); !p.empty()) return p;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return std::filesystem::path(pw->pw_dir);
  return std::unexpected("the home folder could not be determined");
}

std::expected<std::filesystem::path, std::string> local_data_dir() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> roaming_config_dir() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

}  // namespace qv::platform
