#include "platform/win32/win32_support.hpp"

#include <cstdlib>

#include "platform/environment.hpp"

namespace qv::platform {

// Read through the wide API: the narrow one would pass the value through the
// ANSI code page and lose what it cannot represent. Names match without
// regard to case, as Windows matches them.
std::optional<std::string> env_var(std::string_view name) {
  if (!is_variable_name(name)) return std::nullopt;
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

std::expected<void, std::string> set_env_var(std::string_view name, std::string_view value) {
  if (!is_variable_name(name)) return std::unexpected(std::string("not a variable name"));
  if (value.find('\0') != std::string_view::npos) return std::unexpected(std::string("the value holds NUL"));
  const std::wstring wname = win32::widen(name);
  const std::wstring wvalue = win32::widen(value);
  // The process's environment block is what children inherit and what
  // env_var reads; the C runtime keeps a copy of its own for getenv, which
  // is brought along so that the two never disagree.
  if (!::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str())) return std::unexpected(win32::last_error_text());
  if (::_wputenv_s(wname.c_str(), wvalue.c_str()) != 0) return std::unexpected(std::string("the C runtime refused the value"));
  return {};
}

}  // namespace qv::platform
