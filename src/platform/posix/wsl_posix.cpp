#include "platform/wsl.hpp"

namespace qv::platform {

std::vector<std::string> wsl_command_line(const std::vector<std::string>& wsl_args) {
  // "-e" / "--exec": run the program that follows without a shell.
  if (!wsl_args.empty() && (wsl_args[0] == "-e" || wsl_args[0] == "--exec"))
    return {wsl_args.begin() + 1, wsl_args.end()};
  // Anything else is a command line for the distribution's default shell.
  std::vector<std::string> line{"sh", "-c"};
  std::string joined;
  for (const auto& a : wsl_args) joined += (joined.empty() ? "" : " ") + a;
  line.push_back(joined);
  return line;
}

}  // namespace qv::platform
