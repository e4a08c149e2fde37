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

// A fresh folder under the temporary folder, named `prefix` plus a number,
// removed afterwards.
class TempDir {
 public:
  explicit TempDir(const std::wstring& prefix = L"qv-win32-") {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
    std::filesystem::create_directories(path_);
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
