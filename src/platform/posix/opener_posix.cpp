#include "platform/opener.hpp"

#include <cerrno>
#include <cstring>

#include "platform/file_system.hpp"
#include "platform/spawn_detached.hpp"

namespace qv::platform {

std::expected<void, std::string> open_with_program(const std::string& path, const std::string& program) {
  return spawn_detached(program, {path});
}

std::expected<void, std::string> open_with_default_handler(const std::string& path) {
  // The desktop's openers report a missing file only after they have been
  // started, so the test is made here, where the failure can still be
  // answered.
  if (path.empty() || !path_exists(path)) return std::unexpected(std::string(std::strerror(ENOENT)));

  // xdg-open picks the handler of the running desktop; gio's opener is the
  // fallback where xdg-utils is not installed. Only a missing opener moves
  // on to the next one.
  auto started = spawn_detached("xdg-open", {path});
  if (started || started.error() != std::strerror(ENOENT)) return started;
  started = spawn_detached("gio", {"open", path});
  if (started || started.error() != std::strerror(ENOENT)) return started;
  return std::unexpected(std::string("no desktop opener found (xdg-open, gio)"));
}

}  // namespace qv::platform
