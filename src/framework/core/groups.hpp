#pragma once
// The groups of the framework's own commands ("plugin:<group>|<command>").
// Each answers the call and returns true when the group has the command,
// false otherwise; the router in core_commands.cpp asks them in turn.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/image.hpp"
#include "framework/invoke.hpp"

namespace qv::framework::core {

bool app_command(const AppHandle& app, std::string_view command, Invocation& call);
bool event_command(const AppHandle& app, std::string_view command, Invocation& call);
bool path_command(const AppHandle& app, std::string_view command, Invocation& call);
bool window_command(const AppHandle& app, std::string_view command, Invocation& call);
bool webview_command(const AppHandle& app, std::string_view command, Invocation& call);
bool image_command(const AppHandle& app, std::string_view command, Invocation& call);
bool resources_command(const AppHandle& app, std::string_view command, Invocation& call);
bool menu_command(const AppHandle& app, std::string_view command, Invocation& call);
bool tray_command(const AppHandle& app, std::string_view command, Invocation& call);

// An image that an argument names: the id of an image resource, the bytes
// of an encoded image (an array of numbers), or the path of an image file.
std::expected<std::shared_ptr<Image>, std::string> image_argument(const AppHandle& app, const Invocation& call,
                                                                  const std::string& key,
                                                                  const nlohmann::json& value);

}  // namespace qv::framework::core
