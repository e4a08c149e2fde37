#include "platform/win32/win32_support.hpp"

#include "platform/registry.hpp"

#include <cstring>
#include <vector>

namespace qv::platform {

// The key path is read as written: KEY_WOW64_64KEY keeps the system from
// redirecting it, so "Software\\WOW6432Node\\..." names the 32-bit programs'
// keys and the plain path the 64-bit ones, also in a 32-bit build.
std::optional<std::u16string> registry_default_text(RegistryHive hive, const std::string& key_path) {
  HKEY root = hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, win32::widen(key_path).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The size first, then the value into a zero-filled buffer of that size.
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::u16string> result;
  if (::RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0 &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::vector<unsigned char> buffer(size + 1, 0);  // one more byte for an odd size
    DWORD read = size;
    if (::RegQueryValueExW(key, nullptr, nullptr, &type, buffer.data(), &read) == ERROR_SUCCESS && read >= 2 &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      std::u16string units(read / 2, u'\0');
      std::memcpy(units.data(), buffer.data(), units.size() * 2);
      result = std::move(units);
    }
  }
  ::RegCloseKey(key);
  return result;
}

}  // namespace qv::platform
