#pragma once
// The log targets of the framework: the module that logs.

#include <string_view>

namespace qv::framework::target {

inline constexpr std::string_view kProtocol = "framework::protocol";
inline constexpr std::string_view kBridge = "framework::bridge";
inline constexpr std::string_view kWindow = "framework::window";

}  // namespace qv::framework::target
