/*
 * Resolves a tool name by testing candidate folders in order with is_executable_file; the first
 * hit wins, and a failed lookup moves on to the next candidate instead of being reported.
 */
#include "platform/posix/stand_in_tools.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qv::platform::posix {
namespace {

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  // The type test is needed because access with X_OK also succeeds on a searchable directory.
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::string stand_in_tool(std::string_view name) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto beside = self.parent_path() / name; is_executable_file(beside)) return beside.string();
  }
#ifdef QV_STAND_IN_TOOLS_DIR
  if (auto built = std::filesystem::path(QV_STAND_IN_TOOLS_DIR) / name; is_executable_file(built))
    return built.string();
#endif
  return std::string(name);
}

}  // namespace qv::platform::posix
