#pragma once
// The user name that the server is started with and that the shell's own
// requests to it (the readiness wait) authenticate as; the password is new
// for every start.

#include <string_view>

namespace qv::shell {

inline constexpr std::string_view kServerUsername = "quorvel";

}  // namespace qv::shell
