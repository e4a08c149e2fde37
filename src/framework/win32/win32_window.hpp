#pragma once
// The Win32 half of a window: a top-level window whose client area holds the
// window's content (the web view). Only the Win32 backend and tests that
// reach the native window include this header.

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/win32/win32_menu.hpp"
#include "framework/backend_common.hpp"
#include "framework/window.hpp"
#include "framework/window_builder.hpp"

namespace qv::framework {

struct AppCore;

// What fills a window's client area: the web view. The window tells it its
// bounds and hands it what the framework has for the page.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  // The client area's new bounds, in physical pixels.
  virtual void resize(RECT bounds) = 0;
  // See Window::add_page_script.
  virtual void add_page_script(const std::string& source) = 0;
  // Hands the page an event ("event", event name, with the event's target
  // as JSON text) or a channel message ("channel", channel id, no target).
  virtual void deliver(const char* kind, const std::string& key, const std::string& json_text,
                       const std::string& target_json) = 0;
  virtual void toggle_devtools() = 0;
};

class Win32WindowImpl;

// Makes the content of a freshly created window, on the main thread, before
// the window is shown. Without a factory a window's client area stays empty.
using WindowContentFactory = std::function<std::unique_ptr<WindowContent>(
    const std::shared_ptr<AppCore>& core, Win32WindowImpl& window, const WindowOptions& options)>;
void set_window_content_factory(WindowContentFactory factory);
const WindowContentFactory& window_content_factory();

class Win32WindowImpl final : public Window, public std::enable_shared_from_this<Win32WindowImpl> {
 public:
  Win32WindowImpl(std::weak_ptr<AppCore> core, std::string label, std::string token);
  ~Win32WindowImpl() override;

  const std::string& label() const override { return label_; }
  const std::string& webview_label() const override { return label_; }

  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> minimize() override;
  std::expected<void, std::string> maximize() override;
  std::expected<void, std::string> unmaximize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> toggle_maximize() override;
  std::expected<void, std::string> set_fullscreen(bool on) override;
  std::expected<void, std::string> set_size(PhysicalSize size) override;
  std::expected<void, std::string> set_position(PhysicalPosition position) override;
  std::expected<void, std::string> start_dragging() override;
  std::expected<void, std::string> start_resize_dragging(ResizeDirection direction) override;
  std::expected<void, std::string> add_page_script(std::string source) override;
  std::expected<void, std::string> set_title(std::string title) override;
  std::expected<void, std::string> set_decorations(bool on) override;
  std::expected<void, std::string> set_icon(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height) override;
  std::expected<void, std::string> toggle_devtools() override;

  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_fullscreen() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_resizable() const override;
  bool is_decorated() const override;
  bool is_always_on_top() const override;
  bool is_always_on_bottom() const override;
  bool is_closable() const override;
  bool is_enabled() const override;
  bool is_maximizable() const override;
  bool is_minimizable() const override;
  bool is_skip_taskbar() const override;
  bool is_visible_on_all_workspaces() const override;
  std::string title() const override;
  bool is_alive() const override;
  void* native_handle() const override { return hwnd_; }
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  PhysicalPosition outer_position() const override;
  PhysicalPosition inner_position() const override;
  PhysicalPosition webview_position() const override;
  PhysicalSize webview_size() const override;
  double scale_factor() const override;
  std::vector<MonitorArea> available_monitors() const override;

  void on_window_event(WindowEventHandler handler) override;

  // Main thread only, from here on.

  // Makes the native window (hidden) from the options; an error names the
  // system's cause.
  std::expected<void, std::string> create(const WindowOptions& options, const std::wstring& title);
  void set_content(std::unique_ptr<WindowContent> content);
  WindowContent* content() const { return content_.get(); }
  HWND hwnd() const { return hwnd_; }
  // The secret that the bridge script of this web view sends with each
  // call, so that no other frame can speak for the page.
  const std::string& token() const { return token_; }
  const std::weak_ptr<AppCore>& core() const { return core_; }
  // Shows the window as the options asked (maximised when they did).
  void show_first();
  void destroy_now();
  // Replaces the menu bar, whose items' clicks arrive as WM_COMMAND.
  void set_menu_bar(std::unique_ptr<win32::NativeMenu> menu);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  template <class Fn>
  std::expected<void, std::string> act(Fn fn);
  void refresh_geometry();
  void refresh_flags();
  void menu_command(UINT id);
  void apply_fullscreen(bool on);
  void handle_destroyed();

  std::weak_ptr<AppCore> core_;
  const std::string label_;
  const std::string token_;
  HWND hwnd_ = nullptr;
  HICON own_icon_ = nullptr;
  std::unique_ptr<win32::NativeMenu> menu_bar_;
  std::unique_ptr<WindowContent> content_;
  bool show_maximized_ = false;
  bool show_focused_ = true;
  // Where a full-screen window goes back to.
  WINDOWPLACEMENT placement_before_fullscreen_{};
  LONG_PTR style_before_fullscreen_ = 0;

  mutable std::mutex mutex_;
  bool alive_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool visible_ = false;
  bool focused_ = false;
  bool resizable_ = true;
  bool decorated_ = true;
  bool topmost_ = false;
  bool enabled_ = true;
  bool skip_taskbar_ = false;
  bool closable_ = true;
  bool maximizable_ = true;
  bool minimizable_ = true;
  std::string title_;
  double scale_ = 1.0;
  PhysicalSize inner_;
  PhysicalSize outer_;
  PhysicalPosition position_;
  PhysicalPosition inner_position_;
  WindowEventHandlers handlers_;
};

// The native window of a window made by this backend; null for any other.
HWND native_window(const Window& window);

namespace win32 {

// Makes the process aware of each monitor's scale (per-monitor DPI), once,
// before its first window.
void prepare_process_for_windows();
// The scale factor of a DPI value (96 is 1.0).
inline double scale_of_dpi(UINT dpi) { return dpi == 0 ? 1.0 : dpi / 96.0; }
double window_scale(HWND hwnd);

}  // namespace win32

}  // namespace qv::framework
