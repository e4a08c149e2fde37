#pragma once
// Installing or updating the user's own copy of the server. Not offered on
// this platform: every call fails with a fixed text, both from the page and
// from the version check at start-up.

#include <expected>
#include <string>

#include "framework/app.hpp"

namespace qv::shell {

inline constexpr const char* kInstallCliUnsupported = "CLI installation is only supported on macOS & Linux";

// Always the error "CLI installation is only supported on macOS & Linux".
std::expected<std::string, std::string> install_cli(const framework::AppHandle& app);

}  // namespace qv::shell
