#pragma once
// The user's folders, as Windows' known folders name them, mapped to their
// Linux (XDG) counterparts: profile = HOME, roaming application data =
// XDG_CONFIG_HOME or ~/.config, local application data = XDG_DATA_HOME or
// ~/.local/share.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform {

std::expected<std::filesystem::path, std::string> home_dir();
std::expected<std::filesystem::path, std::string> local_data_dir();
std::expected<std::filesystem::path, std::string> roaming_config_dir();

}  // namespace qv::platform

namespace qv::platform {

// XDG_CACHE_HOME or ~/.cache.
std::expected<std::filesystem::path, std::string> cache_dir();

// One of the user's folders that xdg-user-dirs names ("DESKTOP", "DOCUMENTS",
// "DOWNLOAD", "MUSIC", "PICTURES", "PUBLICSHARE", "TEMPLATES", "VIDEOS"): the
// XDG_<NAME>_DIR entry of ~/.config/user-dirs.dirs when it is there, else the
// folder of the usual English name in the home folder.
std::expected<std::filesystem::path, std::string> user_dir(std::string_view name);

}  // namespace qv::platform
