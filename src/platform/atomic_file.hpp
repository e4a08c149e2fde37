#pragma once
// Replaces a file's content atomically: the new content goes into a temporary
// file in the same folder, is flushed to disk and then renamed over the old
// file. A crash at any moment leaves either the old file or the new one,
// never a mix or an empty file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform {

struct AtomicWriteOptions {
  // Permission bits of the new file (POSIX form). 0600 keeps secrets
  // readable by their owner alone.
  unsigned mode = 0644;
};

// The error is the operating system's description of what failed.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       const AtomicWriteOptions& options = {});

}  // namespace qv::platform
