#pragma once
// What the desktop around the windows looks like: its monitors, the mouse
// pointer and the colour theme. The window backend answers; every function
// asks the toolkit and so works on the main thread only (elsewhere the
// answers are empty).

#include <optional>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace qv::framework {

struct Monitor {
  // The connector's or model's name; empty when the toolkit knows none.
  std::string name;
  MonitorArea area;
  // The part of the area that windows may use (without panels and docks).
  MonitorArea work_area;
  double scale_factor = 1.0;
};

std::vector<Monitor> desktop_monitors();
std::optional<Monitor> desktop_primary_monitor();
// The monitor that holds the point (physical pixels), if any.
std::optional<Monitor> desktop_monitor_at(PhysicalPosition point);
// The monitor that holds the larger part of the window.
std::optional<Monitor> desktop_monitor_of(const Window& window);
// The pointer's place on the desktop, in physical pixels.
std::optional<PhysicalPosition> desktop_cursor_position();
// The theme of the toolkit's settings: dark when the settings prefer a dark
// theme or name a theme ending in "-dark".
Theme desktop_theme();

}  // namespace qv::framework
