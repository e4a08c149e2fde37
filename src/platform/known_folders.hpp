#pragma once
// The user's folders, as Windows' known folders name them, mapped to their
// Linux (XDG) counterparts: profile = HOME, roaming application data =
// XDG_CONFIG_HOME or ~/.config, local application data = XDG_DATA_HOME or
// ~/.local/share.

#include <expected>
#include <filesystem>
#include <string>

namespace qv::platform {

std::expected<std::filesystem::path, std::string> home_dir();
std::expected<std::filesystem::path, std::string> local_data_dir();
std::expected<std::filesystem::path, std::string> roaming_config_dir();

}  // namespace qv::platform
