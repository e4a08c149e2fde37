#pragma once
// The log targets of the shell: the module path of the code that logs.

#include <string_view>

namespace qv::shell::target {

inline constexpr std::string_view kLib = "quorvel_command_lib";
inline constexpr std::string_view kCli = "quorvel_command_lib::cli";
inline constexpr std::string_view kServer = "quorvel_command_lib::server";

}  // namespace qv::shell::target
