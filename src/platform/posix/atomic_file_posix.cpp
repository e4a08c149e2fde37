/*
 * Replaces a file's content so that a reader sees either the old file or the complete new one. The
 * bytes go to a temporary file in the target's folder, are synced to disk, and only then take the
 * target's name by a rename. On each failure up to the rename the temporary file is unlinked and
 * the target stays as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/atomic_file.hpp"

namespace qv::platform {
namespace {

std::string os_error(int err) { return std::strerror(err); }

bool write_all(int fd, std::string_view data) {
  // One write may take only part of the data, so the rest is offered again; a signal's
  // interruption (EINTR) is retried.
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       const AtomicWriteOptions& options) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The same folder keeps the rename within one file system: "notes.txt" gives
  // "./.notes.txt.tmp-XXXXXX".
  std::string templ = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');

  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  const std::string tmp(name.data());
  const auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  };

  // mkostemp creates the file with 0600; widen it only when asked to.
  if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) return fail(errno);
  if (!write_all(fd, content)) return fail(errno);
  // Must come before the rename, or a crash could leave the new name on missing data.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // Saved because unlink may change errno; `fail` would close the descriptor a second time.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  // Make the rename itself durable. A folder that cannot be opened or synced
  // does not undo the replacement, so this step is best effort.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace qv::platform
