#pragma once
// The console: a new interactive console window for the user, started in a
// folder and left to run on its own (PowerShell on Windows, the desktop's
// terminal emulator here), and the process's own standard output.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform {

// Starts the console with `folder` as its working directory and returns as
// soon as it has started. The error is the system's text of why it could
// not be started (for instance, the folder does not exist).
std::expected<void, std::string> start_console_in(const std::filesystem::path& folder);

// Writes all of `bytes` to the process's standard output, straight to the
// system (no C stream, so no stream lock is held meanwhile). Waits while the
// reader takes nothing: call it from a thread that may wait. False when the
// output is closed or fails.
bool write_standard_output(std::string_view bytes);

}  // namespace qv::platform
