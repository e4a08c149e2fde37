#include "platform/win32/win32_support.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <map>
#include <vector>

#include "platform/opener.hpp"
#include "platform/spawn_detached.hpp"

namespace qv::platform {

// The path is handed over as one argument, quoted as the program's C runtime
// expects, so that blanks in it do not split it into several.
std::expected<void, std::string> open_with_program(const std::string& path, const std::string& program) {
  return spawn_detached(program, {path});
}

namespace {

// Hands `target` (a path or a URL) to the handler the desktop associates
// with it, and returns once that handler has been started.
std::expected<void, std::string> shell_open(const std::wstring& target) {
  // Handlers may be shell extensions that need COM on the calling thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the call returns only once the handler has been started, so
  // the thread may end right after; NO_UI: failures come back as errors
  // instead of message boxes.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL ok = ::ShellExecuteExW(&info);
  const DWORD code = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!ok) return std::unexpected(win32::error_text(code));
  return {};
}

std::expected<void, std::string> check_exists(const std::wstring& path) {
  if (path.empty() || ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(win32::error_text(path.empty() ? ERROR_FILE_NOT_FOUND : ::GetLastError()));
  return {};
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(const std::string& path) {
  const std::wstring wide = win32::widen(path);
  if (auto exists = check_exists(wide); !exists) return exists;
  return shell_open(wide);
}

std::expected<void, std::string> open_url_with_default_handler(const std::string& url) {
  const std::wstring wide = win32::widen(url);
  if (wide.empty()) return std::unexpected(win32::error_text(ERROR_INVALID_PARAMETER));
  return shell_open(wide);
}

// Explorer selects the items in their folder (one window per folder); when
// it cannot, the folder is opened without a selection.
std::expected<void, std::string> reveal_items_in_folder(const std::vector<std::string>& paths) {
  std::map<std::wstring, std::vector<std::wstring>> by_folder;
  for (const auto& path : paths) {
    std::wstring wide = win32::widen(path);
    if (auto exists = check_exists(wide); !exists) return exists;
    const std::filesystem::path item(wide);
    by_folder[item.parent_path().native()].push_back(std::move(wide));
  }
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::expected<void, std::string> result;
  for (const auto& [folder, items] : by_folder) {
    PIDLIST_ABSOLUTE folder_id = ::ILCreateFromPathW(folder.c_str());
    std::vector<PIDLIST_ABSOLUTE> item_ids;
    for (const auto& item : items)
      if (PIDLIST_ABSOLUTE id = ::ILCreateFromPathW(item.c_str())) item_ids.push_back(id);
    // The selection may be given as absolute item lists.
    std::vector<LPCITEMIDLIST> selection(item_ids.begin(), item_ids.end());
    const bool shown = folder_id != nullptr && !selection.empty() &&
                       SUCCEEDED(::SHOpenFolderAndSelectItems(folder_id, static_cast<UINT>(selection.size()),
                                                              selection.data(), 0));
    for (auto id : item_ids) ::ILFree(id);
    if (folder_id != nullptr) ::ILFree(folder_id);
    if (!shown) {
      if (auto opened = shell_open(folder); !opened && result) result = opened;
    }
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return result;
}

}  // namespace qv::platform
