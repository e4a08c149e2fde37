#pragma once
// The log targets of the plugins. They are part of the shell's own code, so
// their lines go under the shell's module path, where the default log filter
// admits them: a warning about a damaged file must reach the user's log.

#include <string_view>

namespace qv::plugins::target {

inline constexpr std::string_view kWindowState = "quorvel_command_lib::window_state";
inline constexpr std::string_view kSingleInstance = "quorvel_command_lib::single_instance";
inline constexpr std::string_view kStore = "quorvel_command_lib::store";
inline constexpr std::string_view kUpdater = "quorvel_command_lib::updater";

}  // namespace qv::plugins::target
