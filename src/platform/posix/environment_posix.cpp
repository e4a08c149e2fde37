#include "platform/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::platform {

std::optional<std::string> env_var(std::string_view name) {
  // getenv("A=B") would match the entry "A=B=C" and answer "C", so names
  // that no variable can carry are refused before the lookup.
  if (!is_variable_name(name)) return std::nullopt;
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<void, std::string> set_env_var(std::string_view name, std::string_view value) {
  if (!is_variable_name(name)) return std::unexpected(std::string("not a variable name"));
  if (value.find('\0') != std::string_view::npos) return std::unexpected(std::string("the value holds NUL"));
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace qv::platform
