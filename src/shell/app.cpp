/*
 * Placeholder implementations that ignore their arguments, keep no state and report success on
 * every call.
 */
#include "shell/app.hpp"

namespace qv::shell {

std::expected<std::string, std::string> get_dock_icon(const framework::AppHandle& /*app*/) { return "rings"; }

std::expected<void, std::string> set_dock_icon(const framework::AppHandle& /*app*/, const std::string& /*icon*/) {
  return {};
}

}  // namespace qv::shell
