#pragma once
// Screen capture. This platform has no capture facility: the command always
// fails with a fixed text that the web interface recognises.

#include <expected>
#include <string>

namespace qv::shell {

// Always the error "Screen capture is only supported on macOS"; the mode
// ("fullscreen", "area" or "window") is not examined.
std::expected<std::string, std::string> capture_screen(const std::string& mode);

}  // namespace qv::shell
