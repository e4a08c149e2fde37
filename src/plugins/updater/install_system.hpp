#pragma once
// What installing an update needs of the operating system beyond what the
// standard library offers alike everywhere. The portable steps (journal,
// recovery, unpacking with its checks, the swap) are in install.cpp; these
// are in posix/ and win32/.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "plugins/updater/archive_library.hpp"

namespace qv::plugins::updater::system {

// Removes a folder and everything below it (or a file or link), also where
// the update made parts of it read-only. Nothing to remove is no error.
std::error_code remove_tree(const std::filesystem::path& path);

// Makes the staged folder, closed to others while it is filled; an existing
// path is std::errc::file_exists.
std::error_code make_staged_folder(const std::filesystem::path& path);

// Gives the staged folder the installation's own access rights.
void take_access_of(const std::filesystem::path& staged, const std::filesystem::path& installation);

// Writes every file and folder of the staged tree to the disk, so that the
// swap never puts a folder in place whose files are still only in memory.
std::expected<void, std::string> sync_tree(const std::filesystem::path& top);

// Writes a folder's entries (a rename or removal in it) to the disk where
// the system can sync a folder; failures are no error.
void sync_folder_quietly(const std::filesystem::path& folder);

// Exchanges two folders in one step where the file system can; false when
// it cannot (the swap then takes two renames).
bool exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// The archive formats an update may come in, and how the refusal of
// anything else names them.
void support_formats(const ArchiveLibrary& a, archive* reader);
extern const std::string_view kArchiveKind;

// The entry's name as the archive gives it, or null when it has none that
// can be read.
const char* entry_name(const ArchiveLibrary& a, archive_entry* entry);

// Whether one part of an entry's name may be written here: a part that the
// system would read as something else (a drive, a stream of a file, a
// separator) is refused.
bool name_part_allowed(std::string_view part);

// Whether the files of a running program cannot be removed (Windows): the
// old folder that the program runs from is then left to the next start.
extern const bool kRunningProgramsKeepTheirFiles;

// Whether updates may hold symbolic links at all.
extern const bool kLinksAllowed;

// The extraction flags, and what an entry's owner and mode become before it
// is written: nothing that others may change, no set-id bits.
int extract_options();
void adjust_entry(const ArchiveLibrary& a, archive_entry* entry);

}  // namespace qv::plugins::updater::system
