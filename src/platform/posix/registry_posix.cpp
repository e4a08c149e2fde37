#include "platform/registry.hpp"

namespace qv::platform {

// This system has no registry: every key is absent, so lookups that depend
// on it (the App Paths keys) simply find nothing and move on.
std::optional<std::u16string> registry_default_text(RegistryHive /*hive*/, const std::string& /*key_path*/) {
  return std::nullopt;
}

}  // namespace qv::platform
