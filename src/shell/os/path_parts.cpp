#include "shell/os/path_parts.hpp"

#include "util/text.hpp"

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

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_text(const std::filesystem::path& path) {
  const std::u8string raw = path.u8string();
  return util::utf8_lossy(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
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
