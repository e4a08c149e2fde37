#pragma once
// The dock icon. This platform has no dock: the icon reads as a fixed name
// and setting it changes nothing.

#include <expected>
#include <string>

#include "framework/app.hpp"

namespace qv::shell {

// Always "rings".
std::expected<std::string, std::string> get_dock_icon(const framework::AppHandle& app);
// Accepts any icon name and discards it.
std::expected<void, std::string> set_dock_icon(const framework::AppHandle& app, const std::string& icon);

}  // namespace qv::shell
