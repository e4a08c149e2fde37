/*
 * Converts paths to text and back through the shared win32 helpers.
 */
#include "platform/win32/win32_support.hpp"

#include "platform/path_text.hpp"

namespace qv::platform {

std::string path_to_utf8(const std::filesystem::path& path) { return win32::path_text(path); }

// Widened first, because a path built from narrow text would be read in the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

}  // namespace qv::platform
