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

// Windows keeps no cache folder of its own: programs keep their caches in
// the local application data, which is never roamed.
std::expected<std::filesystem::path, std::string> cache_dir() {
  return known_folder(FOLDERID_LocalAppData, "local application data");
}

std::expected<std::filesystem::path, std::string> user_dir(std::string_view name) {
  struct Known {
    std::string_view name;
    const KNOWNFOLDERID* id;
    const char* what;
  };
  static const Known kFolders[] = {
      {"DESKTOP", &FOLDERID_Desktop, "desktop"},         {"DOCUMENTS", &FOLDERID_Documents, "documents"},
      {"DOWNLOAD", &FOLDERID_Downloads, "downloads"},    {"MUSIC", &FOLDERID_Music, "music"},
      {"PICTURES", &FOLDERID_Pictures, "pictures"},      {"PUBLICSHARE", &FOLDERID_Public, "public"},
      {"TEMPLATES", &FOLDERID_Templates, "templates"},   {"VIDEOS", &FOLDERID_Videos, "videos"},
  };
  for (const auto& folder : kFolders)
    if (folder.name == name) return known_folder(*folder.id, folder.what);
  return std::unexpected("unknown user folder " + std::string(name));
}

}  // namespace qv::platform
