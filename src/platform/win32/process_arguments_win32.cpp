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

}  // namespace qv::platform
