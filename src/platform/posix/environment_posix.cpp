#include "platform/environment.hpp"

#include <cstdlib>

namespace qv::platform {

std::optional<std::string> env_var(std::string_view name) {
  // getenv("A=B") would match the entry "A=B=C" and answer "C", so names
  // that no variable can carry are refused before the lookup.
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace qv::platform
