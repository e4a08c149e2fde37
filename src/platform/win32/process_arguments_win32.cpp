#include "platform/win32/win32_support.hpp"

#include <shellapi.h>

#include "platform/process_arguments.hpp"

namespace qv::platform {

// The wide command line, split by the same rules as the C runtime's, so
// that arguments outside the ANSI code page arrive intact.
std::vector<std::string> process_arguments() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

// The module's path from the system, in a buffer that grows until the whole
// path fits (paths may be longer than MAX_PATH). A running executable cannot
// be replaced in place on Windows, only renamed: the path is the file this
// process was started from.
std::expected<std::filesystem::path, std::string> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(win32::error_text(::GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::unexpected(std::string("the executable's path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace qv::platform
