#pragma once
// The Windows registry, as far as the program reads it: the default
// (unnamed) value of a key, when that value is text (REG_SZ or
// REG_EXPAND_SZ). Other value types count as absent.

#include <optional>
#include <string>

namespace qv::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// The UTF-16 units of the default value of `key_path` (backslash-separated,
// UTF-8) under `hive`, exactly as stored: a terminating NUL, if stored, is
// part of the result. None when the key or value is absent, unreadable, of
// another type, or empty. A REG_EXPAND_SZ value is returned unexpanded.
std::optional<std::u16string> registry_default_text(RegistryHive hive, const std::string& key_path);

}  // namespace qv::platform
