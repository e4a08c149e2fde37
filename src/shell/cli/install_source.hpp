#pragma once
// Where the WSL launch script downloads the server's installer from (HTTPS
// only), and optionally the SHA-256 digest the download must have before it
// is run. Both are build settings (CMake cache variables
// QUORVEL_WSL_INSTALL_URL and QUORVEL_WSL_INSTALL_SHA256).

#include <string>

namespace qv::shell {

struct InstallSource {
  std::string url;
  // Lower-case hexadecimal; empty: the download is not checked against a
  // digest (a script that its maker updates would fail a pinned one).
  std::string sha256;
};

InstallSource default_install_source();

}  // namespace qv::shell
