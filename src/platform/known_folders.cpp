/*
 * Finds the user's folders from the environment, with the account database and fixed names as
 * fallbacks. The data, config and cache folders come from xdg_or_home, which turns to home_dir
 * when the variable is of no use. user_dir builds on both: it looks for the user's own choice in a
 * file in the config folder and otherwise joins a default name to the home folder. Nothing is
 * cached or created, so a returned folder need not exist.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/regular_file.hpp"

namespace qv::platform {
namespace {

// Unset and empty variables both give an empty path, so callers have one case to test.
std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::filesystem::path(v) : std::filesystem::path();
}

// XDG base folders must be absolute; a relative value is ignored, as the
// XDG specification asks.
std::expected<std::filesystem::path, std::string> xdg_or_home(const char* var, const char* below_home) {
  // The home folder is looked up only when the variable fails, so an absolute XDG_DATA_HOME works
  // even where no home can be determined.
  auto p = env_path(var);
  if (!p.empty() && p.is_absolute()) return p;
  auto home = home_dir();
  if (!home) return home;
  return *home / below_home;
}

}  // namespace

// HOME wins over the account's entry, so a user or a test can redirect all folders derived from
// it.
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

namespace qv::platform {

std::expected<std::filesystem::path, std::string> cache_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

// The name is the bare, case-sensitive middle part of the key: "DOWNLOAD" is known and falls back
// to Downloads, while "Download" is an error before any file is read.
std::expected<std::filesystem::path, std::string> user_dir(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kFallbacks[] = {
      {"DESKTOP", "Desktop"},     {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"}, {"MUSIC", "Music"},
      {"PICTURES", "Pictures"},   {"PUBLICSHARE", "Public"},  {"TEMPLATES", "Templates"}, {"VIDEOS", "Videos"},
  };
  const auto known = std::ranges::find(kFallbacks, name, &std::pair<std::string_view, std::string_view>::first);
  if (known == std::end(kFallbacks)) return std::unexpected("unknown user folder " + std::string(name));
  auto home = home_dir();
  if (!home) return home;
  auto config = roaming_config_dir();
  // A missing config folder or unreadable file is no error; the default name at the end then
  // applies.
  if (config) {
    // Lines such as XDG_DESKTOP_DIR="$HOME/Desktop"; only "$HOME/..." and
    // absolute paths are valid values.
    if (auto text = read_regular_file(*config / "user-dirs.dirs", 64 * 1024)) {
      const std::string key = "XDG_" + std::string(name) + "_DIR=\"";
      std::size_t at = 0;
      while (at < text->size()) {
        std::size_t end = text->find('\n', at);
        // A last line without a newline still counts; the step past its end then stops the loop.
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + at, end - at);
        at = end + 1;
        // The key includes the opening quote and must start the line, so commented-out or indented
        // entries are passed over.
        if (!line.starts_with(key) || !line.ends_with('"')) continue;
        std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
        // Dropping all six characters of "$HOME/" leaves a relative "Desktop"; with its slash
        // kept, the join would discard the home folder. The first line with a valid value wins,
        // and an invalid one lets the search go on.
        if (value.starts_with("$HOME/")) return *home / std::filesystem::path(value.substr(6));
        if (value == "$HOME") return *home;
        if (value.starts_with('/')) return std::filesystem::path(value);
      }
    }
  }
  return *home / known->second;
}

}  // namespace qv::platform
