#pragma once
// Opening a path for the user: with a named program, or with whatever the
// desktop associates with it. Neither waits for the opened program.

#include <expected>
#include <string>

namespace qv::platform {

// Starts `program` (a path, or a name looked up on PATH) with `path` as its
// one argument, unchanged. The path is not tested for existence. The error is
// the system's text of why the program could not be started.
std::expected<void, std::string> open_with_program(const std::string& path, const std::string& program);

// Opens `path` with the desktop's default handler; a folder opens in the file
// manager. A path that does not exist is a failure. The error is the system's
// text.
std::expected<void, std::string> open_with_default_handler(const std::string& path);

}  // namespace qv::platform
