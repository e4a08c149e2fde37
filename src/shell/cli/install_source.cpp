/*
 * Packs two macros, fixed at build time, into an InstallSource.
 */
#include "shell/cli/install_source.hpp"

namespace qv::shell {

InstallSource default_install_source() { return {QUORVEL_WSL_INSTALL_URL, QUORVEL_WSL_INSTALL_SHA256}; }

}  // namespace qv::shell
