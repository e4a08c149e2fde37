#include "platform/c_file.hpp"

#include <string>

namespace qv::platform {

// "e" is glibc's close-on-exec flag.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

}  // namespace qv::platform
