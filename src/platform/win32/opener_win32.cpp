#include "platform/win32/win32_support.hpp"

#include <objbase.h>
#include <shellapi.h>

#include "platform/opener.hpp"
#include "platform/spawn_detached.hpp"

namespace qv::platform {

// The path is handed over as one argument, quoted as the program's C runtime
// expects, so that blanks in it do not split it into several.
std::expected<void, std::string> open_with_program(const std::string& path, const std::string& program) {
  return spawn_detached(program, {path});
}

std::expected<void, std::string> open_with_default_handler(const std::string& path) {
  const std::wstring wide = win32::widen(path);
  if (wide.empty() || ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(win32::error_text(wide.empty() ? ERROR_FILE_NOT_FOUND : ::GetLastError()));

  // Handlers may be shell extensions that need COM on the calling thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the call returns only once the handler has been started, so
  // the thread may end right after; NO_UI: failures come back as errors
  // instead of message boxes.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL ok = ::ShellExecuteExW(&info);
  const DWORD code = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!ok) return std::unexpected(win32::error_text(code));
  return {};
}

}  // namespace qv::platform
