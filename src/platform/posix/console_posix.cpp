#include "platform/console.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/file_system.hpp"
#include "platform/spawn_detached.hpp"

namespace qv::platform {

std::expected<void, std::string> start_console_in(const std::filesystem::path& folder) {
  // Checked first so that a missing folder is reported as such and not as
  // a missing terminal: the spawn reports both as "not found".
  if (!platform::is_directory(folder))
    return std::unexpected(std::string(std::strerror(path_exists(folder) ? ENOTDIR : ENOENT)));

  // Debian's alternatives link first, then the common emulators by name.
  // Started without arguments, each opens the user's shell in its working
  // directory.
  static constexpr std::array kTerminals = {"x-terminal-emulator", "gnome-terminal", "konsole",
                                            "xfce4-terminal", "xterm"};
  for (const char* terminal : kTerminals) {
    auto started = spawn_detached(terminal, {}, {.working_dir = folder});
    if (started || started.error() != std::strerror(ENOENT)) return started;
  }
  return std::unexpected(std::string("no terminal emulator found (x-terminal-emulator, gnome-terminal, konsole, "
                                     "xfce4-terminal, xterm)"));
}

}  // namespace qv::platform
