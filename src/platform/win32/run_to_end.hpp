#pragma once
// Runs a program to its end with captured output: run_program, `where` and
// `wsl` differ only in their creation flags.

#include <expected>
#include <string>

#include "platform/run_program.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::platform::win32 {

// `request.std_in` and `request.std_out` are set here (pipes).
std::expected<ProgramOutput, std::string> run_to_end(StartRequest request, const std::string& stdin_text);

}  // namespace qv::platform::win32
