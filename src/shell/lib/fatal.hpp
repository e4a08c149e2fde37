#pragma once
// Ends the process after a broken start-up invariant: one line on standard
// error, then exit code 101, the code of an aborted start.

#include <string_view>

namespace qv::shell {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void die(std::string_view message);

}  // namespace qv::shell
