// Installing an update on POSIX systems: modes and owners of the unpacked
// files, syncing with fsync, and the one-step exchange of renameat2.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugins/updater/install.hpp"
#include "plugins/updater/install_system.hpp"

namespace qv::plugins::updater {

std::string program_file_name(std::string_view program) { return std::string(program); }

namespace system {
namespace {

namespace fs = std::filesystem;

// Writes what a file or folder holds to the disk; the system's error
// number, or 0. File systems that cannot sync a folder say so with EINVAL;
// that is no failure of ours.
int sync_path(const fs::path& path, bool folder) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return folder && error == EINVAL ? 0 : error;
}

}  // namespace

const std::string_view kArchiveKind = "a gzip'd tar archive";
const bool kLinksAllowed = true;
const bool kRunningProgramsKeepTheirFiles = false;

// The owner may always give itself the right to empty a folder that the
// update made read-only.
std::error_code remove_tree(const fs::path& path) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
  if (S_ISDIR(info.st_mode)) {
    if ((info.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto failed = remove_tree(it->path())) return failed;
    }
    if (ec) return ec;
  }
  if (remove(path.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code make_staged_folder(const fs::path& path) {
  if (mkdir(path.c_str(), 0700) == 0) return {};
  return {errno, std::generic_category()};
}

void take_access_of(const fs::path& staged, const fs::path& installation) {
  struct stat info{};
  if (stat(installation.c_str(), &info) == 0) chmod(staged.c_str(), info.st_mode & 07777);
}

void sync_folder_quietly(const fs::path& folder) { (void)sync_path(folder, true); }

std::expected<void, std::string> sync_tree(const fs::path& top) {
  const auto failed = [](const std::string& why) {
    return std::unexpected("the update could not be written to disk: " + why);
  };
  bool unopened = false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) continue;  // links live in their folder
    const int error = sync_path(it->path(), fs::is_directory(status));
    // A file that the update made unreadable cannot be opened for its own
    // sync; the file system's sync below covers it.
    if (error == EACCES) {
      unopened = true;
    } else if (error != 0) {
      return failed(it->path().string() + ": " + std::strerror(error));
    }
  }
  if (ec) return failed(ec.message());
  if (unopened) {
    const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fd < 0 ? errno : syncfs(fd) == 0 ? 0 : errno;
    if (fd >= 0) close(fd);
    if (error != 0) return failed(std::strerror(error));
  }
  if (const int error = sync_path(top, true); error != 0) return failed(top.string() + ": " + std::strerror(error));
  return {};
}

bool exchange(const fs::path& a, const fs::path& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

void support_formats(const ArchiveLibrary& a, archive* reader) {
  a.archive_read_support_filter_gzip(reader);
  a.archive_read_support_format_tar(reader);
}

const char* entry_name(const ArchiveLibrary& a, archive_entry* entry) { return a.archive_entry_pathname(entry); }

bool name_part_allowed(std::string_view) { return true; }

// No owners (the user who installs owns the files), no set-id bits, and
// never through a link or above the folder.
int extract_options() {
  return ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
         ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE;
}

// Nobody but the owner may change the installed program: no group or other
// write bits (and no set-id or sticky bits).
void adjust_entry(const ArchiveLibrary& a, archive_entry* entry) {
  a.archive_entry_set_perm(entry, a.archive_entry_perm(entry) & 0755);
  a.archive_entry_set_uid(entry, getuid());
  a.archive_entry_set_gid(entry, getgid());
}

}  // namespace system
}  // namespace qv::plugins::updater
