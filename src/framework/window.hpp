#pragma once
// A window of the application with its one web view, as every part of the
// program sees it. The window backend (gtk/) implements it; nothing here
// names a toolkit type.
//
// Every method may be called from any thread. Actions called on the main
// thread are carried out at once; from any other thread they are queued to
// the main thread and report success when queued. State queries read values
// that the backend keeps up to date from the toolkit's notifications, so they
// never wait for the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace qv::framework {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

enum class Theme { Light, Dark };

// The edge or corner that a resize drag moves.
enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

// A monitor's area on the desktop, in physical pixels.
struct MonitorArea {
  PhysicalPosition position;
  PhysicalSize size;
};

enum class WindowEventKind {
  Resized,             // size: the new inner size
  Moved,               // position: the new outer position
  Focused,             // focused: gained (true) or lost (false)
  CloseRequested,      // the user or close() asked the window to close
  Destroyed,           // the window is gone; the last event it sends
  ScaleFactorChanged,  // scale_factor: the new factor
  ThemeChanged,        // theme: the new theme
  FileDrop,            // paths: files dropped on the web view
};

struct WindowEvent {
  explicit WindowEvent(WindowEventKind k) : kind(k) {}
  WindowEventKind kind;
  PhysicalSize size;
  PhysicalPosition position;
  bool focused = false;
  double scale_factor = 1.0;
  Theme theme = Theme::Light;
  std::vector<std::string> paths;
};

// Called on the main thread. The window releases every handler after it has
// delivered Destroyed.
using WindowEventHandler = std::function<void(const WindowEvent& event)>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // The label of the window's web view; the same text as the window's.
  virtual const std::string& webview_label() const = 0;

  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<void, std::string> maximize() = 0;
  virtual std::expected<void, std::string> unmaximize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  // Asks the window to close, as the user's close button does.
  virtual std::expected<void, std::string> close() = 0;
  virtual std::expected<void, std::string> toggle_maximize() = 0;
  virtual std::expected<void, std::string> set_fullscreen(bool on) = 0;
  // The size of the window's content area, in physical pixels.
  virtual std::expected<void, std::string> set_size(PhysicalSize size) = 0;
  // The place of the window's outer top-left corner, in physical pixels.
  virtual std::expected<void, std::string> set_position(PhysicalPosition position) = 0;
  // Lets the user move (or resize) the window with the mouse, as a native
  // title bar (or frame) would. Only a drag whose primary mouse button is
  // still held starts; otherwise nothing happens.
  virtual std::expected<void, std::string> start_dragging() = 0;
  virtual std::expected<void, std::string> start_resize_dragging(ResizeDirection direction) = 0;
  // Adds a script that runs in the top frame of every later page load of the
  // application's own origin in this window, after the window's other
  // scripts, and runs it once in the page shown now when that is one of the
  // application's own pages. The script must therefore tolerate running
  // twice in the same page.
  virtual std::expected<void, std::string> add_page_script(std::string source) = 0;
  virtual std::expected<void, std::string> set_title(std::string title) = 0;
  virtual std::expected<void, std::string> set_decorations(bool on) = 0;
  // Raw RGBA pixels, four bytes a pixel, rows top to bottom; replaces the
  // application's default icon for this window.
  virtual std::expected<void, std::string> set_icon(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height) = 0;
  // Opens the web view's developer tools, or closes them when open.
  virtual std::expected<void, std::string> toggle_devtools() = 0;

  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual bool is_always_on_bottom() const = 0;
  // Whether the window offers the user a close button.
  virtual bool is_closable() const = 0;
  // Whether the window takes input.
  virtual bool is_enabled() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_skip_taskbar() const = 0;
  virtual bool is_visible_on_all_workspaces() const = 0;
  virtual std::string title() const = 0;
  // False once the window has been destroyed.
  virtual bool is_alive() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  // The place of the content area's top-left corner on the desktop.
  virtual PhysicalPosition inner_position() const = 0;
  // The web view's place inside the window's content area, and its size.
  virtual PhysicalPosition webview_position() const = 0;
  virtual PhysicalSize webview_size() const = 0;
  virtual double scale_factor() const = 0;
  // The monitors of the window's display. It asks the toolkit, so it works
  // on the main thread only; elsewhere the list is empty.
  virtual std::vector<MonitorArea> available_monitors() const = 0;

  // The toolkit's own window (a GtkWidget* with GTK, an HWND on Windows),
  // for the few features that only the system offers; null once the window
  // is gone. Main thread only.
  virtual void* native_handle() const = 0;

  // Adds a handler for the window's events.
  virtual void on_window_event(WindowEventHandler handler) = 0;
};

}  // namespace qv::framework
