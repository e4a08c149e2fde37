#pragma once
// Where the Windows tests find their helper program, and temporary folders
// that they remove again.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/win32_support.hpp"

namespace qv::test {

// The folder of this test program, where the helper and its aliases lie.
inline std::filesystem::path own_folder() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path();
}

// The helper program of many names (helper.cpp), as UTF-8 text.
inline std::string helper() { return platform::win32::narrow((own_folder() / L"win32_helper.exe").native()); }

// The folder of stand-ins for the system's `where`, `wsl` and PowerShell,
// which the platform layer takes for the system folder in every test program
// that includes this header.
inline std::filesystem::path stand_in_system_folder() { return own_folder() / L"system"; }
inline const bool kStandInSystemFolder = [] {
  platform::win32::use_system_folder_for_tests(stand_in_system_folder());
  return true;
}();

// A fresh folder under the temporary folder, named `prefix` plus numbers,
// removed afterwards. Wine hands out the same small process ids run after
// run and its prefix keeps its temporary folder, so a name is only taken
// when the folder did not exist before.
class TempDir {
 public:
  explicit TempDir(const std::wstring& prefix = L"qv-win32-") {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    do {
      path_ = base / (prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()) +
                      L"-" + std::to_wstring(counter++));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test
