#pragma once
// The process environment, read the way the operating system matches
// variable names (case-sensitive here, case-insensitive on Windows).

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The raw value of the variable `name`, or none when it is unset. A name that
// cannot name a variable (empty, or holding "=" or NUL) is never set. The
// value is returned as stored; it need not be valid UTF-8.
std::optional<std::string> env_var(std::string_view name);

}  // namespace qv::platform
