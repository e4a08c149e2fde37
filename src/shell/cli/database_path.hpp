#pragma once
// The server's SQLite database file, whose absence tells the start-up task
// that the server will migrate a new database first.

#include <expected>
#include <filesystem>
#include <string>

namespace qv::shell {

// XDG_DATA_HOME (when set and not empty, taken as it is) or the profile
// folder's ".local/share", joined with "quorvel-go" and "quorvel.db". The
// error is "cannot determine home directory".
std::expected<std::filesystem::path, std::string> sqlite_db_path();

// True when the file exists, and also when its path cannot be determined.
bool sqlite_db_exists();

}  // namespace qv::shell
