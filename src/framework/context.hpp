#pragma once
// The application context: everything the framework must know about the
// application before it starts, compiled into the executable.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/permissions.hpp"
#include "util/semver.hpp"

namespace qv::framework {

// One window entry of the configuration. Entries with `create` false are
// not opened by the framework; the application makes those windows itself.
struct WindowConfig {
  std::string label;
  std::string url;                   // a page of the asset table
  std::optional<std::string> title;  // none: the framework's default title
  double width = 800;
  double height = 600;
  bool create = true;
};

struct PackageInfo {
  std::string name;
  util::SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// Raw RGBA pixels, four bytes a pixel, rows top to bottom; borrowed from the
// executable's read-only data.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Context {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  // Build settings: where a development build loads its pages from, and the
  // web build's output folder that the asset table is made of.
  std::string dev_url;
  std::string frontend_dist;
  // Packaging settings.
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bins;
  std::vector<WindowConfig> windows;
  // Whether pages of the application's own origin get the global bridge
  // object window.__QUORVEL_BRIDGE__ (the internal calling interface is
  // always there).
  bool global_bridge = false;
  PackageInfo package;
  Icon default_icon;
  // The content security policy served with HTML pages.
  std::optional<std::string> csp;
  std::shared_ptr<const Assets> assets;
  // Which plugin and core commands pages may call.
  PermissionTable permissions;
  // The installed package's type ("deb", "rpm", "appimage"); none for a
  // build that was not packaged.
  std::optional<std::string> package_type;
  // Plugin name -> that plugin's settings; plugins without an entry get null.
  nlohmann::json plugin_settings = nlohmann::json::object();

  const nlohmann::json& settings_for(const std::string& plugin) const {
    static const nlohmann::json none;
    auto it = plugin_settings.find(plugin);
    return it == plugin_settings.end() ? none : *it;
  }
};

}  // namespace qv::framework
