#include "platform/console.hpp"

#include <unistd.h>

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

bool write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A descriptor that someone made non-blocking has no room now: waiting
    // for room is this call's job, so the wait happens here.
    if (n < 0 && errno == EAGAIN) {
      ::usleep(10'000);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace qv::platform
