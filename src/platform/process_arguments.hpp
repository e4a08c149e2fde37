#pragma once
// The arguments this process was started with, as the system hands them to
// a program that asks for its own command line.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::platform {

// The process's arguments without the program's own name; empty when they
// cannot be read.
std::vector<std::string> process_arguments();

// The executable file of this process. When the file has been replaced
// while the process runs (an update), this is the path of the new one.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace qv::platform
