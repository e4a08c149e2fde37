#pragma once
// The version of the framework itself, answered to pages that ask for it.

#include <string_view>

namespace qv::framework {

inline constexpr std::string_view kFrameworkVersion = "1.0.0";

}  // namespace qv::framework
