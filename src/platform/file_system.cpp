/*
 * Answers questions about the disk through the std::filesystem overloads that fill an error_code,
 * so a failing query shows in the return value instead of as a filesystem exception. The searching
 * calls drop the reason, while current_directory and final_link_target pass the system's text on.
 * No state is shared between calls, and read_whole_file relies on is_directory to turn folders
 * away first.
 */
#include "platform/file_system.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace qv::platform {

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // A link whose target is gone counts as absent, because exists follows links.
  return std::filesystem::exists(path, ec) && !ec;
}

bool is_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && !ec;
}

std::optional<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> entries;
  // increment(ec) stands in for ++, which would throw on a read error.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // A folder opens as a stream here but has no content to read.
  if (qv::platform::is_directory(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Bytes are taken unformatted, so whitespace and NULs survive; an empty file gives an empty
  // string, not none.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

std::expected<std::filesystem::path, std::string> current_directory() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(ec.message());
  return dir;
}

std::expected<std::filesystem::path, std::string> final_link_target(const std::filesystem::path& path) {
  // The limit the system itself puts on a chain of links.
  constexpr int kMaxLinks = 40;
  std::filesystem::path at = path;
  // 40 links still resolve: hops 0 to 39 each follow one and hop 40 finds the plain file. A 41st
  // link exhausts the loop.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at;
    auto target = std::filesystem::read_symlink(at, ec);
    if (ec) return std::unexpected(ec.message());
    at = target.is_absolute() ? std::move(target) : at.parent_path() / target;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

}  // namespace qv::platform
