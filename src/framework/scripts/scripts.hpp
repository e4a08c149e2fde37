#pragma once
// The framework's bridge scripts, compiled in from the .js files beside this
// header.

#include <string_view>

namespace qv::framework::scripts {

// The core bridge (core.js). Its marker kBridgeConfigMarker is replaced by
// a JSON object before the script runs.
extern const std::string_view kCore;

// The first-paint probe (first_paint_probe.js), used by the start-up
// measurements.
extern const std::string_view kFirstPaintProbe;

// What a message of the probe reports: "content paint" for the one that
// carries "contentFrame", "first paint" for the other.
inline std::string_view first_paint_report(std::string_view message) {
  return message.find("\"contentFrame\"") != std::string_view::npos ? "content paint" : "first paint";
}

inline constexpr std::string_view kBridgeConfigMarker = "__QUORVEL_BRIDGE_CONFIG__";

}  // namespace qv::framework::scripts
