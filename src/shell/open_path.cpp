/*
 * Chooses one of three routes for a path: a named program, a new console or the system's default
 * handler. When an application is named, `open_path` resolves the name through the finder first
 * and then looks at the result; a PowerShell program branches off to `open_powershell_at`, which
 * picks the folder to start in. System access goes through the `OpenPathSystem` passed in, and the
 * overload with the application handle supplies the real one. A failure comes back as text whose
 * prefix tells which step failed.
 */
#include "shell/open_path.hpp"

#include "platform/console.hpp"
#include "platform/file_system.hpp"
#include "platform/opener.hpp"
#include "shell/os/path_parts.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

// Only the last component counts, in any ASCII case: "C:\tools\PowerShell.exe" and "powershell"
// both match, "pwsh.exe" does not.
bool names_powershell(const std::string& program) {
  const auto name = os::file_name_of(os::path_from_text(program));
  if (!name) return false;
  const std::string text = os::path_to_text(*name);
  return util::ascii_iequals(text, "powershell.exe") || util::ascii_iequals(text, "powershell");
}

}  // namespace

OpenPathSystem system_open_path() {
  return OpenPathSystem{
      .finder = os::system_finder(),
      .open_with_program = [](const std::string& path,
                              const std::string& program) { return platform::open_with_program(path, program); },
      .open_with_default_handler = [](const std::string& path) { return platform::open_with_default_handler(path); },
      .start_console_in = [](const std::filesystem::path& folder) { return platform::start_console_in(folder); },
      .is_directory = [](const std::filesystem::path& p) { return platform::is_directory(p); },
      .current_directory = [] { return platform::current_directory(); },
  };
}

std::expected<void, std::string> open_powershell_at(const std::string& path, const OpenPathSystem& system) {
  const auto as_path = os::path_from_text(path);
  std::filesystem::path folder;
  if (system.is_directory(as_path)) {
    folder = as_path;
  } else if (auto parent = os::parent_of(as_path)) {
    // The parent is not tested: a missing folder fails the start below with
    // the system's own text.
    folder = *parent;
  } else {
    // Reached when nothing is left to take a parent of, as with an empty path or a root that is
    // not a folder.
    auto current = system.current_directory();
    if (!current) return std::unexpected("Failed to determine current directory: " + current.error());
    folder = *current;
  }
  if (auto started = system.start_console_in(folder); !started)
    return std::unexpected("Failed to start PowerShell: " + started.error());
  return {};
}

std::expected<void, std::string> open_path(const std::string& path, const std::optional<std::string>& app_name,
                                           const OpenPathSystem& system) {
  std::expected<void, std::string> opened;
  if (app_name) {
    // A name the finder cannot resolve is handed on exactly as received:
    // the opener may still know it.
    const std::string program = os::find_app_executable(*app_name, system.finder).value_or(*app_name);
    // The test needs the resolved program, since the finder may have turned a short name into a
    // full path. The result is returned directly because its errors already carry their own
    // prefix.
    if (names_powershell(program)) return open_powershell_at(path, system);
    opened = system.open_with_program(path, program);
  } else {
    opened = system.open_with_default_handler(path);
  }
  if (!opened) return std::unexpected("Failed to open path: " + opened.error());
  return {};
}

std::expected<void, std::string> open_path(const framework::AppHandle& /*app*/, const std::string& path,
                                           const std::optional<std::string>& app_name) {
  return open_path(path, app_name, system_open_path());
}

}  // namespace qv::shell
