#include "platform/win32/win32_support.hpp"

#include "platform/c_file.hpp"

namespace qv::platform {

// "N" is the C runtime's flag for a handle that children do not inherit.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  return ::_wfopen(path.c_str(), (win32::widen(mode) + L"N").c_str());
}

}  // namespace qv::platform
