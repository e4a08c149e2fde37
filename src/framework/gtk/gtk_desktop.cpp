// The desktop's monitors, pointer and theme as GDK sees them.

#include <gtk/gtk.h>

#include <cmath>

#include "framework/desktop.hpp"
#include "framework/gtk/gtk_window.hpp"

namespace qv::framework {
namespace {

// The callers below rely on both conditions: the display check also keeps them from handing GDK a
// null display.
bool on_gtk_thread() {
  // GDK belongs to the thread that runs the default main context.
  return g_main_context_is_owner(g_main_context_default()) && gdk_display_get_default();
}

// GDK measures in application pixels, so the position is scaled along with the size: a 1920 x 1080
// monitor at (1920, 0) with scale 2 becomes 3840 x 2160 at (3840, 0). Sizes are raised to zero
// before the cast, since a negative one would wrap to a huge unsigned value; positions stay
// signed.
MonitorArea physical(const GdkRectangle& r, double scale) {
  auto scaled = [scale](int v) { return static_cast<std::int32_t>(std::lround(v * scale)); };
  return {{scaled(r.x), scaled(r.y)},
          {static_cast<std::uint32_t>(std::max(0, scaled(r.width))),
           static_cast<std::uint32_t>(std::max(0, scaled(r.height)))}};
}

Monitor describe(GdkMonitor* monitor) {
  Monitor m;
  m.scale_factor = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  m.area = physical(area, m.scale_factor);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  m.work_area = physical(work, m.scale_factor);
  // The string belongs to the monitor object, so it is copied and not freed.
  const char* model = gdk_monitor_get_model(monitor);
  if (model) m.name = model;
  return m;
}

}  // namespace

std::vector<Monitor> desktop_monitors() {
  std::vector<Monitor> monitors;
  if (!on_gtk_thread()) return monitors;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    monitors.push_back(describe(gdk_display_get_monitor(display, i)));
  return monitors;
}

std::optional<Monitor> desktop_primary_monitor() {
  if (!on_gtk_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a primary monitor set (plain X servers), the first one is it.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return describe(monitor);
}

std::optional<Monitor> desktop_monitor_at(PhysicalPosition point) {
  for (const Monitor& m : desktop_monitors()) {
    const auto& a = m.area;
    // The right and bottom edges are exclusive: with a width of 1920 from x = 0, the point 1919 is
    // inside and 1920 falls to a neighbour. The 64-bit casts keep the sum signed; adding the
    // unsigned width directly would turn the comparison unsigned and misjudge points at negative
    // coordinates.
    if (point.x >= a.position.x && point.y >= a.position.y &&
        point.x < a.position.x + static_cast<std::int64_t>(a.size.width) &&
        point.y < a.position.y + static_cast<std::int64_t>(a.size.height))
      return m;
  }
  return std::nullopt;
}

std::optional<Monitor> desktop_monitor_of(const Window& window) {
  if (!on_gtk_thread()) return std::nullopt;
  const auto* impl = dynamic_cast<const GtkWindowImpl*>(&window);
  GtkWindow* gtk = impl ? impl->gtk_window() : nullptr;
  // A widget has a GdkWindow only once it is realized, so a window that has not reached that state
  // gives no monitor.
  GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
  if (!gdk) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return std::nullopt;
  return describe(monitor);
}

std::optional<PhysicalPosition> desktop_cursor_position() {
  if (!on_gtk_thread()) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  // The scale comes from the monitor under the pointer, as describe takes it for the areas, so the
  // result can be passed to desktop_monitor_at. At scale 2 the pointer at (100, 50) is reported as
  // (200, 100).
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
  const double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(x * scale)),
                          static_cast<std::int32_t>(std::lround(y * scale))};
}

Theme desktop_theme() {
  GtkSettings* settings = on_gtk_thread() ? gtk_settings_get_default() : nullptr;
  // Without settings, as on another thread or with no display, the answer is Light.
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get returns a copy of the theme name that must be freed, and only after the suffix
  // test has read it. That test is case-sensitive.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  const bool dark_name = name && std::string_view(name).ends_with("-dark");
  g_free(name);
  return prefer_dark || dark_name ? Theme::Dark : Theme::Light;
}

}  // namespace qv::framework
