// Linux: the kernel keeps the command line in /proc/self/cmdline, each
// argument ended by a NUL byte, and the executable as the link
// /proc/self/exe.

#include <fstream>

#include "platform/process_arguments.hpp"

namespace qv::platform {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::unexpected(ec.message());
  // A file replaced under a running process shows as "<path> (deleted)";
  // the path itself now names the new file.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return std::filesystem::path(exe);
}

}  // namespace qv::platform
