#include "platform/wsl.hpp"

#include "platform/win32/run_to_end.hpp"

namespace qv::platform {

// wsl.exe of the system folder, by its full path, so that no wsl.exe in the
// current folder or beside the executable runs in its place.
std::vector<std::string> wsl_command_line(const std::vector<std::string>& wsl_args) {
  std::vector<std::string> line{win32::narrow_lossless((win32::system_folder() / L"wsl.exe").native())};
  line.insert(line.end(), wsl_args.begin(), wsl_args.end());
  return line;
}

// wsl.exe is started with no creation flags at all: it runs in the default
// distribution and reports through exit code, standard output and standard
// error, which are captured.
std::expected<ProgramOutput, std::string> run_wsl(const std::vector<std::string>& wsl_args) {
  auto line = wsl_command_line(wsl_args);
  const std::string program = std::move(line.front());
  line.erase(line.begin());
  return win32::run_to_end({.program = program, .args = std::move(line), .creation_flags = 0}, {});
}

}  // namespace qv::platform
