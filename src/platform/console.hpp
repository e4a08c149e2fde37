#pragma once
// A new interactive console window for the user, started in a folder and
// left to run on its own (PowerShell on Windows, the desktop's terminal
// emulator here).

#include <expected>
#include <filesystem>
#include <string>

namespace qv::platform {

// Starts the console with `folder` as its working directory and returns as
// soon as it has started. The error is the system's text of why it could
// not be started (for instance, the folder does not exist).
std::expected<void, std::string> start_console_in(const std::filesystem::path& folder);

}  // namespace qv::platform
