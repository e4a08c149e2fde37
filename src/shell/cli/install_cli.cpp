/*
 * Refuses every call with one fixed error, ignoring its argument.
 */
#include "shell/cli/install_cli.hpp"

namespace qv::shell {

std::expected<std::string, std::string> install_cli(const framework::AppHandle& /*app*/) {
  return std::unexpected(kInstallCliUnsupported);
}

}  // namespace qv::shell
