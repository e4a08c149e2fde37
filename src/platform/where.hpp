#pragma once
// The program search of Windows' `where`: every file on the program search
// path that matches a name (with each executable extension tried), printed
// one full path per line, exit code 0; nothing printed and exit code 1 when
// nothing matches. On this system a `where` of our own keeps that contract.

#include <expected>
#include <string>

#include "platform/run_program.hpp"

namespace qv::platform {

// Runs `where <name>` to its end, without a console window, and returns what
// it printed. The error is the system's text of why it could not be started.
std::expected<ProgramOutput, std::string> run_where(const std::string& name);

}  // namespace qv::platform
