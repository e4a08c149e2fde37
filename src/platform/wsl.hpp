#pragma once
// Running programs inside the Windows Subsystem for Linux. On Windows this is
// wsl.exe; on this Linux build the machine itself stands for the default
// distribution, so "wsl -e program args..." runs the program here directly.

#include <expected>
#include <string>
#include <vector>

#include "platform/run_program.hpp"

namespace qv::platform {

// The command line (program first) that carries out `wsl <wsl_args>`. The
// distribution's path converter `wslpath` is our own stand-in here, which
// converts between drive paths ("C:\x") and their mounts ("/mnt/c/x").
std::vector<std::string> wsl_command_line(const std::vector<std::string>& wsl_args);

// Runs `wsl <wsl_args>` to its end with no creation flags, standard input
// closed, and returns what it printed. The error is the system's text of why
// it could not be started.
std::expected<ProgramOutput, std::string> run_wsl(const std::vector<std::string>& wsl_args);

}  // namespace qv::platform
