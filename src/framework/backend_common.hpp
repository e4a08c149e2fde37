#pragma once
// What the window backends share: a window's event handlers, and the parts of
// the backend that only need the application's window registry. Only the
// framework's backends include this header.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/window.hpp"
#include "framework/window_backend.hpp"

namespace qv::framework {

// The handlers a window's owners have registered for its events. Handlers are
// called outside the lock, on a copy of the list, so that a handler may add
// another handler or ask the window anything without deadlocking.
class WindowEventHandlers {
 public:
  void add(WindowEventHandler handler);
  void clear();
  void emit(const WindowEvent& event);
  // After a geometry change: Resized with the new inner size when the size
  // changed, then Moved with the new position when the window moved.
  void emit_geometry(bool resized, PhysicalSize size, bool moved, PhysicalPosition position);

 private:
  std::mutex mutex_;
  std::vector<WindowEventHandler> handlers_;
};

// The end of a window as every backend reports it, once its native window is
// gone: it leaves the application's registry (if `window` is still the one
// registered under `label`) and its page listeners go, before its handlers
// hear Destroyed, so that a handler never finds it there any more; the
// handlers are then dropped, and the end of the primary window ends the loop
// unless the application is shutting down anyway.
void report_window_end(const std::weak_ptr<AppCore>& core, const std::string& label, const Window* window,
                       WindowEventHandlers& handlers);

// A backend's portable half: delivering to web views by label and tearing
// every window down. The backend itself supplies the delivery to one web
// view's page and the immediate destruction of one window.
class CoreWindowBackend : public WindowBackend {
 public:
  explicit CoreWindowBackend(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}

  void deliver_event(const std::string& webview_label, const std::string& event, const std::string& target_json,
                     const std::string& payload_json) final;
  bool deliver_channel(const std::string& webview_label, std::uint32_t channel_id,
                       const std::string& json_text) final;
  void shutdown() final;

 protected:
  // Queues `text` for the page in `webview_label`; false when the application
  // is gone or its loop takes no more work. Always queued, also from the main
  // thread, so that deliveries from any mix of threads keep the order in
  // which they were made; a window closed meanwhile gets nothing.
  bool deliver(const std::string& webview_label, const char* kind, std::string key, std::string text,
               std::string target);
  // Hands `text` to the page of `window` (one this backend made); main thread.
  virtual void deliver_now(Window& window, const char* kind, const std::string& key, const std::string& text,
                           const std::string& target) = 0;
  // Destroys `window` (one this backend made) at once; main thread.
  virtual void destroy_now(Window& window) = 0;

  std::weak_ptr<AppCore> core_;
};

}  // namespace qv::framework
