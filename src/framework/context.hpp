#pragma once
// The application context: everything the framework must know about the
// application before it starts, compiled into the executable.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/assets.hpp"

namespace qv::framework {

struct Context {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  // The content security policy served with HTML pages.
  std::optional<std::string> csp;
  std::shared_ptr<const Assets> assets;
  // Plugin name -> that plugin's settings; plugins without an entry get null.
  nlohmann::json plugin_settings = nlohmann::json::object();

  const nlohmann::json& settings_for(const std::string& plugin) const {
    static const nlohmann::json none;
    auto it = plugin_settings.find(plugin);
    return it == plugin_settings.end() ? none : *it;
  }
};

}  // namespace qv::framework
