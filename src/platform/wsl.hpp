#pragma once
// Running programs inside the Windows Subsystem for Linux. On Windows this is
// wsl.exe; on this Linux build the machine itself stands for the default
// distribution, so "wsl -e program args..." runs the program here directly.

#include <string>
#include <vector>

namespace qv::platform {

// The command line (program first) that carries out `wsl <wsl_args>`.
std::vector<std::string> wsl_command_line(const std::vector<std::string>& wsl_args);

}  // namespace qv::platform
