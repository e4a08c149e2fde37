#include "framework/backend_common.hpp"

#include "framework/app_core.hpp"

namespace qv::framework {

void WindowEventHandlers::add(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void WindowEventHandlers::clear() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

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
    if (!core->windows.contains(webview_label)) return false;
  }
  return deliver(webview_label, "channel", std::to_string(channel_id), json_text, {});
}

void CoreWindowBackend::shutdown() {
  auto core = core_.lock();
  if (!core) return;
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard lock(core->windows_mutex);
    for (auto& [label, window] : core->windows) windows.push_back(window);
  }
  for (auto& window : windows) destroy_now(*window);
}

}  // namespace qv::framework
