#include "platform/win32/win32_support.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.hpp"

namespace qv::platform {
namespace {

// The folder as the shell's known-folder API names it, never from
// variables such as USERPROFILE or HOME, which a caller may have changed.
std::expected<std::filesystem::path, std::string> known_folder(REFKNOWNFOLDERID id, const char* what) {
  wchar_t* path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    if (path != nullptr) ::CoTaskMemFree(path);
    return std::unexpected(std::string("the ") + what + " folder could not be determined: " +
                           win32::error_text(static_cast<DWORD>(hr)));
  }
  std::filesystem::path result(path);
  ::CoTaskMemFree(path);
  return result;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_dir() { return known_folder(FOLDERID_Profile, "home"); }

std::expected<std::filesystem::path, std::string> local_data_dir() {
  return known_folder(FOLDERID_LocalAppData, "local application data");
}

std::expected<std::filesystem::path, std::string> roaming_config_dir() {
  return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

}  // namespace qv::platform
