#pragma once
// The shared inside of a running application. Only the framework and its
// backends include this header; the program goes through AppHandle.

#include <memory>
#include <mutex>
#include <vector>

#include "framework/app.hpp"

namespace qv::framework {

struct AppCore {
  Context context;
  StateManager state;
  EventBus events;
  std::unique_ptr<EventLoop> loop;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;

  void notify_window_created(const AppHandle& app, Window& window) {
    for (auto& p : plugins) p->on_window_created(app, window);
  }
};

}  // namespace qv::framework
