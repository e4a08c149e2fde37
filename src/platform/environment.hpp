#pragma once
// The process environment, read the way the operating system matches
// variable names (case-sensitive here, case-insensitive on Windows).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The raw value of the variable `name`, or none when it is unset. A name that
// cannot name a variable (empty, or holding "=" or NUL) is never set. The
// value is returned as stored; it need not be valid UTF-8.
std::optional<std::string> env_var(std::string_view name);

// Whether `name` can name a variable: not empty, no "=" and no NUL.
inline bool is_variable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Sets the variable `name` to `value` (UTF-8) for this process and the
// programs it starts from now on. Fails for a name that cannot name a
// variable, a value holding NUL, or the system's refusal, with the reason.
std::expected<void, std::string> set_env_var(std::string_view name, std::string_view value);

}  // namespace qv::platform
