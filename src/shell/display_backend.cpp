/*
 * Answers both backend calls without state: reads give no value, and writes report success while
 * ignoring their arguments.
 */
#include "shell/display_backend.hpp"

namespace qv::shell {

std::optional<LinuxDisplayBackend> get_display_backend() { return std::nullopt; }

std::expected<void, std::string> set_display_backend(const framework::AppHandle& /*app*/,
                                                     LinuxDisplayBackend /*backend*/) {
  return {};
}

}  // namespace qv::shell
