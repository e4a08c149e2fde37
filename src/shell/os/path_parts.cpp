#include "shell/os/path_parts.hpp"

#include "platform/path_text.hpp"

namespace qv::shell::os {
namespace {

// The path with trailing empty and "." components dropped, so that "a/b/"
// and "a/b/." both end in "b".
std::filesystem::path without_trailing_dots(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) {
    const auto parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return p;
}

}  // namespace

std::filesystem::path path_from_text(std::string_view text) { return platform::path_from_utf8(text); }

// The standard library's UTF-8 form throws for a Windows name that is not
// valid UTF-16; the platform's conversion replaces instead.
std::string path_to_text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

std::optional<std::string> exact_path_text(const std::filesystem::path& path) {
  std::string text = platform::path_to_utf8(path);
  // What was replaced does not come back: the path read from the text is
  // another one.
  if (platform::path_from_utf8(text).native() != path.native()) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> file_name_of(const std::filesystem::path& path) {
  const auto p = without_trailing_dots(path);
  if (!p.has_relative_path()) return std::nullopt;
  auto name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

std::string stem_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  const auto p = without_trailing_dots(path);
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

}  // namespace qv::shell::os
