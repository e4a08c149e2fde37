#pragma once
// Reads a file that the program keeps for itself (settings, window state,
// stores) without trusting what lies at the path: only a regular file is
// read, opening never blocks (a FIFO planted there would otherwise hang the
// caller), and the content is bounded so that a link to an endless device
// cannot eat the memory.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace qv::platform {

// Far above any file the program writes itself.
inline constexpr std::size_t kDefaultReadLimit = 16u * 1024u * 1024u;

enum class ReadFailure {
  Missing,     // nothing at the path
  NotRegular,  // a folder, FIFO, device or socket
  TooLarge,    // larger than the limit
  Unreadable,  // the system refused (permissions, I/O error)
};

struct ReadError {
  ReadFailure kind;
  std::string message;  // the reason, for a log line
};

// The whole content of the regular file at `path` (links are followed),
// at most `limit` bytes.
std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t limit = kDefaultReadLimit);

}  // namespace qv::platform
