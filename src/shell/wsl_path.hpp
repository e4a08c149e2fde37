#pragma once
// The command `wsl_path`: converts a path between its Windows form and its
// form inside the Windows Subsystem for Linux with the distribution's own
// converter, wslpath. A path that begins with "~" is first completed with
// the home folder of the WSL user.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/run_program.hpp"

namespace qv::shell {

// The direction of the conversion. The command's `mode` argument maps onto
// it: "windows" -> ToWindows; "linux", null or absent -> ToLinux.
enum class WslConversion { ToLinux, ToWindows };

// What the conversion needs of the system: running `wsl` with arguments.
struct WslSystem {
  std::function<std::expected<platform::ProgramOutput, std::string>(const std::vector<std::string>& args)> run_wsl;
};

WslSystem system_wsl();

std::expected<std::string, std::string> wsl_path(const std::string& path, WslConversion conversion,
                                                 const WslSystem& system);
// Body of the command.
std::expected<std::string, std::string> wsl_path(const std::string& path, WslConversion conversion);

}  // namespace qv::shell
