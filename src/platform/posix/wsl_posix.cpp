#include "platform/wsl.hpp"

#include "platform/posix/stand_in_tools.hpp"

namespace qv::platform {

std::vector<std::string> wsl_command_line(const std::vector<std::string>& wsl_args) {
  // "-e" / "--exec": run the program that follows without a shell.
  if (!wsl_args.empty() && (wsl_args[0] == "-e" || wsl_args[0] == "--exec")) {
    std::vector<std::string> line(wsl_args.begin() + 1, wsl_args.end());
    if (!line.empty() && line[0] == "wslpath") line[0] = posix::stand_in_tool("wslpath");
    return line;
  }
  // Anything else is a command line for the distribution's default shell.
  std::vector<std::string> line{"sh", "-c"};
  std::string joined;
  for (const auto& a : wsl_args) joined += (joined.empty() ? "" : " ") + a;
  line.push_back(joined);
  return line;
}

std::expected<ProgramOutput, std::string> run_wsl(const std::vector<std::string>& wsl_args) {
  auto line = wsl_command_line(wsl_args);
  // "wsl -e" with no program after it is a usage error of wsl itself.
  if (line.empty()) {
    ProgramOutput usage;
    usage.exit_code = 1;
    usage.stderr_bytes = "wsl: -e needs a program to run\n";
    return usage;
  }
  const std::string program = line.front();
  line.erase(line.begin());
  return run_program(program, line);
}

}  // namespace qv::platform
