#include "platform/wsl.hpp"

#include "platform/win32/run_to_end.hpp"

namespace qv::platform {

std::vector<std::string> wsl_command_line(const std::vector<std::string>& wsl_args) {
  std::vector<std::string> line{"wsl"};
  line.insert(line.end(), wsl_args.begin(), wsl_args.end());
  return line;
}

// wsl.exe is started with no creation flags at all: it runs in the default
// distribution and reports through exit code, standard output and standard
// error, which are captured.
std::expected<ProgramOutput, std::string> run_wsl(const std::vector<std::string>& wsl_args) {
  return win32::run_to_end({.program = "wsl", .args = wsl_args, .creation_flags = 0}, {});
}

}  // namespace qv::platform
