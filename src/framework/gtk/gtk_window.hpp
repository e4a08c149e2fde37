#pragma once
// The GTK half of a window: a GtkWindow holding one WebKitWebView. Only the
// GTK backend and tests that reach the native web view include this header.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "framework/backend_common.hpp"
#include "framework/window.hpp"

namespace qv::framework {

struct AppCore;

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(std::weak_ptr<AppCore> core, std::string label, std::string token);
  ~GtkWindowImpl() override;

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
  void* native_handle() const override { return window_; }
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

  // Takes the freshly made widgets and connects their signals.
  void attach(GtkWidget* window, WebKitWebView* view, bool drag_drop_handler, bool zoom_hotkeys);
  WebKitWebView* webview() const { return view_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // The secret that the bridge script of this web view sends with each call,
  // so that no other frame can speak for the page.
  const std::string& token() const { return token_; }
  const std::weak_ptr<AppCore>& core() const { return core_; }
  // True when the web view shows a page of the application's own origin.
  bool shows_app_page() const;
  void destroy_now();

 private:
  friend struct GtkWindowSignals;

  template <class Fn>
  std::expected<void, std::string> act(Fn fn);
  void refresh_geometry();
  void refresh_flags();
  void handle_destroyed();

  std::weak_ptr<AppCore> core_;
  const std::string label_;
  const std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong theme_handlers_[2] = {0, 0};
  std::vector<std::string> pending_drop_paths_;

  mutable std::mutex mutex_;
  bool alive_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool visible_ = false;
  bool focused_ = false;
  bool resizable_ = true;
  bool decorated_ = true;
  bool above_ = false;
  bool below_ = false;
  bool sticky_ = false;
  bool deletable_ = true;
  bool sensitive_ = true;
  bool skip_taskbar_ = false;
  std::string title_;
  double scale_ = 1.0;
  PhysicalSize inner_;
  PhysicalSize outer_;
  PhysicalPosition position_;
  PhysicalPosition inner_position_;
  PhysicalPosition view_position_;
  WindowEventHandlers handlers_;
};

// A pixbuf holding a copy of the RGBA pixels (width x height x 4 bytes,
// which the caller has checked). The caller owns the reference.
GdkPixbuf* rgba_pixbuf(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// Gives the window those RGBA pixels (checked by the caller) as its icon.
void set_rgba_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The web view of a window made by this backend; null for any other window.
WebKitWebView* native_webview(const Window& window);

}  // namespace qv::framework
