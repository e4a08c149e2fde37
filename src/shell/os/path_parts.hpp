#pragma once
// Paths as the desktop commands take them apart: conversion between text and
// the system's path type, and the file name, extension, stem and parent of a
// path with the rules that Windows programs expect (a trailing separator or
// "." does not hide the file name; ".." and a root have none).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell::os {

// Text (UTF-8) to a path and back; a path that is not valid Unicode gives
// text with U+FFFD in place of each invalid sequence.
std::filesystem::path path_from_text(std::string_view text);
std::string path_to_text(const std::filesystem::path& path);
// The path as UTF-8 text when it is valid Unicode; none when it is not (a
// name with an unpaired surrogate on Windows, bytes that are not UTF-8
// elsewhere), so that such a name can be passed over rather than misread.
std::optional<std::string> exact_path_text(const std::filesystem::path& path);

// The last component when it is a name: none for a root, "..", or an empty
// path.
std::optional<std::filesystem::path> file_name_of(const std::filesystem::path& path);

// The text after the last dot of a file name; none when the name has no dot
// or its only dot is its first character ("foo." has the empty extension).
std::optional<std::string> extension_of(std::string_view file_name);
// The file name without its dot and extension.
std::string stem_of(std::string_view file_name);

// The path without its last component; none for a root or an empty path
// ("name" alone has the empty path as parent).
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

}  // namespace qv::shell::os
