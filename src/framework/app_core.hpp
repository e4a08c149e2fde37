#pragma once
// The shared inside of a running application. Only the framework and its
// backends include this header; the program goes through AppHandle.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app.hpp"
#include "framework/menu.hpp"
#include "framework/page_listeners.hpp"
#include "framework/resources.hpp"
#include "framework/window.hpp"
#include "framework/window_backend.hpp"

namespace qv::framework {

struct AppCore {
  Context context;
  StateManager state;
  EventBus events;
  std::unique_ptr<EventLoop> loop;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  // Installed by the window backend: delivers a channel message to the page
  // in the web view that created the channel; false when it is gone.
  std::function<bool(const std::string& webview_label, std::uint32_t channel_id, const std::string& json_text)>
      channel_sink;

  std::unique_ptr<WindowBackend> window_backend;
  // The open windows by label; the backend adds a window once it is built and
  // removes it when it is destroyed.
  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  // Set while the application tears its windows down after the loop ended.
  std::atomic<bool> shutting_down{false};
  PageListeners page_listeners;
  // Native objects that pages hold by id (plugin:resources|close ends one).
  ResourceTable resources;
  // The application's menu (set_as_app_menu) and the windows that were
  // given a menu of their own instead. Main thread only.
  std::shared_ptr<MenuEntry> app_menu;
  std::vector<std::weak_ptr<Window>> windows_with_own_menu;

  void notify_window_created(const AppHandle& app, Window& window) {
    show_app_menu(app, window);
    for (auto& p : plugins) p->on_window_created(app, window);
  }
};

}  // namespace qv::framework
