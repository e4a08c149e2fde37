#pragma once
// The arguments this process was started with, as the system hands them to
// a program that asks for its own command line.

#include <string>
#include <vector>

namespace qv::platform {

// The process's arguments without the program's own name; empty when they
// cannot be read.
std::vector<std::string> process_arguments();

}  // namespace qv::platform
