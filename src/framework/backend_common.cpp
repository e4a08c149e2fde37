/*
 * Keeps each window's event handlers and does the portable work on the registry of open windows:
 * removing an ended window, delivering text by label and tearing all windows down. A delivery
 * becomes a task on the event loop, which looks the label up again before it hands the text to the
 * backend. The registry's lock covers just the lookup, copy or erase, and is released before
 * handlers or backend functions run. The application is reached through a weak reference that is
 * locked for each use.
 */
#include "framework/backend_common.hpp"

#include <string_view>

#include "framework/app_core.hpp"

namespace qv::framework {
namespace {

// The window the application lives in: closing it ends the application.
constexpr std::string_view kPrimaryWindowLabel = "main";

}  // namespace

void WindowEventHandlers::add(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void WindowEventHandlers::clear() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

// A handler added during an emit first hears the next event, and one dropped by a clear during an
// emit is still called from the copy.
void WindowEventHandlers::emit(const WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (auto& handler : handlers) handler(event);
}

void WindowEventHandlers::emit_geometry(bool resized, PhysicalSize size, bool moved, PhysicalPosition position) {
  if (resized) {
    WindowEvent event(WindowEventKind::Resized);
    event.size = size;
    emit(event);
  }
  if (moved) {
    WindowEvent event(WindowEventKind::Moved);
    event.position = position;
    emit(event);
  }
}

void report_window_end(const std::weak_ptr<AppCore>& weak, const std::string& label, const Window* window,
                       WindowEventHandlers& handlers) {
  auto core = weak.lock();
  if (core) {
    {
      std::lock_guard lock(core->windows_mutex);
      auto it = core->windows.find(label);
      // Comparing the pointer as well as the label keeps a newer window that has taken over the
      // label registered.
      if (it != core->windows.end() && it->second.get() == window) core->windows.erase(it);
    }
    core->page_listeners.clear(label);
  }
  // Runs even when the application is already gone, so the handlers still hear of the end.
  handlers.emit(WindowEvent(WindowEventKind::Destroyed));
  handlers.clear();
  if (core && label == kPrimaryWindowLabel && !core->shutting_down.load()) core->loop->quit(0);
}

bool CoreWindowBackend::deliver(const std::string& webview_label, const char* kind, std::string key,
                                std::string text, std::string target) {
  auto core = core_.lock();
  if (!core) return false;
  std::weak_ptr<AppCore> weak = core_;
  // `kind` is captured as a bare pointer and must outlive the queued task; the callers here pass
  // string literals.
  return core->loop->post([this, weak, webview_label, kind, key = std::move(key), text = std::move(text),
                           target = std::move(target)] {
    // The application owns its backend: while it lives and still has this
    // one, `this` is alive.
    auto alive = weak.lock();
    if (!alive || alive->window_backend.get() != this) return;
    std::shared_ptr<Window> window;
    {
      std::lock_guard lock(alive->windows_mutex);
      auto it = alive->windows.find(webview_label);
      if (it == alive->windows.end()) return;
      // The shared pointer keeps the window alive once the lock is released.
      window = it->second;
    }
    deliver_now(*window, kind, key, text, target);
  });
}

void CoreWindowBackend::deliver_event(const std::string& webview_label, const std::string& event,
                                      const std::string& target_json, const std::string& payload_json) {
  deliver(webview_label, "event", event, payload_json, target_json);
}

bool CoreWindowBackend::deliver_channel(const std::string& webview_label, std::uint32_t channel_id,
                                        const std::string& json_text) {
  auto core = core_.lock();
  if (!core) return false;
  {
    std::lock_guard lock(core->windows_mutex);
    // Tells the caller at once that the label is unknown. A true result only means that the
    // message was queued, as the window may still close before the task runs.
    if (!core->windows.contains(webview_label)) return false;
  }
  return deliver(webview_label, "channel", std::to_string(channel_id), json_text, {});
}

void CoreWindowBackend::shutdown() {
  auto core = core_.lock();
  if (!core) return;
  // Destroying a window may lead to report_window_end, which locks the same mutex and erases from
  // the map, so the loop below works on a copy without the lock.
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard lock(core->windows_mutex);
    for (auto& [label, window] : core->windows) windows.push_back(window);
  }
  for (auto& window : windows) destroy_now(*window);
}

}  // namespace qv::framework
