#pragma once
// Paths to and from the program's text, which is UTF-8 everywhere. The
// standard library's narrow conversions use the system's code page on
// Windows and would garble every name outside it.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform {

// The path as UTF-8 text for messages and for other programs; what cannot
// be shown (bytes that are not UTF-8, unpaired surrogates) becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// The path that UTF-8 text names. Where paths are bytes (POSIX systems) the
// bytes are taken as they are; on Windows invalid sequences become U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace qv::platform
