#pragma once
// The user's and the application's base folders, by name, resolved the way
// the framework resolves them on this system (XDG base and user folders; the
// application's own folders are those joined with its identifier).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::framework {

// `name` is one of: Audio, Cache, Config, Data, LocalData, Document,
// Download, Picture, Public, Video, Resource, Temp, AppConfig, AppData,
// AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime,
// Template. The error names an unknown folder or one that cannot be found.
std::expected<std::filesystem::path, std::string> resolve_base_directory(std::string_view name,
                                                                          std::string_view identifier);

}  // namespace qv::framework
