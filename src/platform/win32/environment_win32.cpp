#include "platform/win32/win32_support.hpp"

#include "platform/environment.hpp"

namespace qv::platform {

// Read through the wide API: the narrow one would pass the value through the
// ANSI code page and lose what it cannot represent. Names match without
// regard to case, as Windows matches them.
std::optional<std::string> env_var(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::wstring wname = win32::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
  // An unpaired surrogate stays recognisable as invalid UTF-8 rather than
  // turning into U+FFFD, as the callers tell the two apart.
  return win32::narrow_lossless(value);
}

}  // namespace qv::platform
