#pragma once
// File metadata, folder listing and whole-file reads, with every failure
// folded into "absent": callers that search the disk only need to know
// whether something is there.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

// True when the path's metadata can be read (a file and a folder both count;
// links are followed). Any error counts as absent.
bool path_exists(const std::filesystem::path& path);

// True when the path is an existing folder (links followed).
bool is_directory(const std::filesystem::path& path);

// The entries of a folder, full paths, in the order the system lists them;
// none when the folder cannot be listed. An entry that cannot be read ends
// the listing early: what was read so far is returned.
std::optional<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& folder);

// The whole content of a file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The file that `path` finally names when its last part is a symbolic link
// (or a chain of them): relative targets count from the link's own folder.
// A path that is no link, or does not exist, is returned as it is. An error
// for a chain that does not end (a loop) or a link that cannot be read.
std::expected<std::filesystem::path, std::string> final_link_target(const std::filesystem::path& path);

// The process's current directory, or the system's text of why it cannot be
// read.
std::expected<std::filesystem::path, std::string> current_directory();

}  // namespace qv::platform
