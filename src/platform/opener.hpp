#pragma once
// Opening a path for the user: with a named program, or with whatever the
// desktop associates with it. Neither waits for the opened program.

#include <expected>
#include <string>
#include <vector>

namespace qv::platform {

// Starts `program` (a path, or a name looked up on PATH) with `path` as its
// one argument, unchanged. The path is not tested for existence. The error is
// the system's text of why the program could not be started.
std::expected<void, std::string> open_with_program(const std::string& path, const std::string& program);

// Opens `path` with the desktop's default handler; a folder opens in the file
// manager. A path that does not exist is a failure. The error is the system's
// text.
std::expected<void, std::string> open_with_default_handler(const std::string& path);

// Opens a URL with the desktop's handler for its scheme (the browser for
// https, the mail program for mailto). The URL is handed over as one
// argument, never through a shell; what it may be is the caller's decision.
std::expected<void, std::string> open_url_with_default_handler(const std::string& url);

// Shows the items in the desktop's file manager, selected in their folder:
// the file manager's D-Bus call org.freedesktop.FileManager1.ShowItems on the
// session bus, or, when no file manager answers it, each item's folder opened
// with the default handler. Every path must exist. Blocks until the file
// manager has answered (at most a few seconds): call it off the main thread.
std::expected<void, std::string> reveal_items_in_folder(const std::vector<std::string>& paths);

}  // namespace qv::platform
