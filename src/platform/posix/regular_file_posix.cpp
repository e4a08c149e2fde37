/*
 * Reads a whole regular file into memory, up to a byte limit, and sorts failures into kinds. The
 * file is opened first, then checked for type and size through the open descriptor, so checks and
 * reads concern the same file even if the path is replaced meanwhile. The descriptor is closed on
 * every return path.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::platform {
namespace {

ReadError from_errno(int error) {
  // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist either.
  const ReadFailure kind = error == ENOENT || error == ENOTDIR ? ReadFailure::Missing : ReadFailure::Unreadable;
  return ReadError{kind, std::strerror(error)};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type
  // check below then refuses it.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(from_errno(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(from_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadError{ReadFailure::NotRegular, "not a regular file"});
  if (static_cast<std::uint64_t>(info.st_size) > limit)
    return std::unexpected(ReadError{ReadFailure::TooLarge, "larger than " + std::to_string(limit) + " bytes"});

  // The size may change while we read; never read past the limit.
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(errno));
    }
    if (n == 0) break;
    // Tested before appending: with a limit of 10 and 8 bytes held, a read of 3 fails, while a
    // read of 2 is kept.
    if (content.size() + static_cast<std::size_t>(n) > limit)
      return std::unexpected(ReadError{ReadFailure::TooLarge, "larger than " + std::to_string(limit) + " bytes"});
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace qv::platform
