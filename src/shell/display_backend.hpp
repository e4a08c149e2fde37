#pragma once
// The Linux display backend of the web view. The shell keeps no such setting
// on this platform: the backend reads as unset and setting it changes nothing.

#include <expected>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "shell/types.hpp"

namespace qv::shell {

// Always unset (written as null).
std::optional<LinuxDisplayBackend> get_display_backend();
// Accepts the backend and discards it.
std::expected<void, std::string> set_display_backend(const framework::AppHandle& app, LinuxDisplayBackend backend);

}  // namespace qv::shell
