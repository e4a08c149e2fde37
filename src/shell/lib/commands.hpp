#pragma once
// The shell's 20 host commands and the dispatcher that the framework calls for
// every invocation of an application command.

#include <array>
#include <string_view>

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace qv::shell {

// Matches the invocation's name exactly against the 20 commands. For a known
// name the invocation is answered once, inline or from a task on the
// asynchronous runtime, and true is returned; an unknown name is left
// unanswered (false), and nothing is allocated for it.
bool invoke_handler(const framework::AppHandle& app, framework::Invocation& invocation);

// The command names in registration order.
std::array<std::string_view, 20> command_names();
// Whether the named command runs as a task; false for inline and unknown ones.
bool runs_as_task(std::string_view name);

}  // namespace qv::shell
