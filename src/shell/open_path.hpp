#pragma once
// The command `open_path`: opens a file or folder for the user with a named
// application (found by the application finder), in a new PowerShell console
// when that application is PowerShell, or with the system's default handler
// when no application is named.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "shell/os/windows.hpp"

namespace qv::shell {

// What opening needs of the system; `system_open_path()` gives the real
// services.
struct OpenPathSystem {
  os::FinderSystem finder;
  std::function<std::expected<void, std::string>(const std::string& path, const std::string& program)>
      open_with_program;
  std::function<std::expected<void, std::string>(const std::string& path)> open_with_default_handler;
  std::function<std::expected<void, std::string>(const std::filesystem::path& folder)> start_console_in;
  std::function<bool(const std::filesystem::path& path)> is_directory;
  std::function<std::expected<std::filesystem::path, std::string>()> current_directory;
};

OpenPathSystem system_open_path();

// Opens a new console in the folder that `path` gives: the path itself when
// it is a folder, else its parent, else the current directory. Not waited
// for.
std::expected<void, std::string> open_powershell_at(const std::string& path, const OpenPathSystem& system);

std::expected<void, std::string> open_path(const std::string& path, const std::optional<std::string>& app_name,
                                           const OpenPathSystem& system);

// Body of the command: arguments `path` and `appName` (none when absent or
// null). The application handle is taken as the command table lists it.
std::expected<void, std::string> open_path(const framework::AppHandle& app, const std::string& path,
                                           const std::optional<std::string>& app_name);

}  // namespace qv::shell
