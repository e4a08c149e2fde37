#pragma once
// The framework's core command groups, one file each; handle_core_command
// routes a call to its group. Each returns false when it has no command of
// that name.

#include <string_view>

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace qv::framework::core {

bool app_command(const AppHandle& app, std::string_view command, Invocation& call);
bool event_command(const AppHandle& app, std::string_view command, Invocation& call);
bool path_command(const AppHandle& app, std::string_view command, Invocation& call);

}  // namespace qv::framework::core
