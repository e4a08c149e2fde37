// The desktop's monitors, pointer and theme as Win32 sees them. The system
// answers these on any thread; the process is per-monitor DPI aware, so
// every coordinate is in physical pixels.

#include <shellscalingapi.h>
#include <windows.h>

#include "framework/desktop.hpp"
#include "framework/win32/win32_window.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::framework {
namespace {

MonitorArea area_of(const RECT& r) {
  return {{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top)},
          {static_cast<std::uint32_t>(std::max(0L, r.right - r.left)),
           static_cast<std::uint32_t>(std::max(0L, r.bottom - r.top))}};
}

std::optional<Monitor> describe(HMONITOR handle) {
  if (!handle) return std::nullopt;
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
  Monitor m;
  m.name = platform::win32::narrow(info.szDevice);
  m.area = area_of(info.rcMonitor);
  m.work_area = area_of(info.rcWork);
  UINT dpi_x = 0, dpi_y = 0;
  if (SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) m.scale_factor = win32::scale_of_dpi(dpi_x);
  return m;
}

}  // namespace

std::vector<Monitor> desktop_monitors() {
  win32::prepare_process_for_windows();
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&handles));
  std::vector<Monitor> monitors;
  for (HMONITOR handle : handles)
    if (auto m = describe(handle)) monitors.push_back(std::move(*m));
  return monitors;
}

std::optional<Monitor> desktop_primary_monitor() {
  win32::prepare_process_for_windows();
  // The primary monitor is the one that holds the desktop's origin.
  return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<Monitor> desktop_monitor_at(PhysicalPosition point) {
  win32::prepare_process_for_windows();
  return describe(MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL));
}

std::optional<Monitor> desktop_monitor_of(const Window& window) {
  HWND hwnd = native_window(window);
  if (!hwnd) return std::nullopt;
  return describe(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

std::optional<PhysicalPosition> desktop_cursor_position() {
  win32::prepare_process_for_windows();
  POINT point{};
  if (!GetCursorPos(&point)) return std::nullopt;
  return PhysicalPosition{static_cast<std::int32_t>(point.x), static_cast<std::int32_t>(point.y)};
}

Theme desktop_theme() {
  // The "apps" half of the user's colour choice in the system's settings;
  // light when it is not set (older systems have no dark mode).
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0 ? Theme::Dark : Theme::Light;
}

}  // namespace qv::framework
