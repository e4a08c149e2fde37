#pragma once
// What the framework's portable core asks of a window backend. Only the
// framework and its backends include this header.

#include <expected>
#include <memory>
#include <string>

#include "framework/window_builder.hpp"

namespace qv::framework {

struct AppCore;

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Creates a window with its web view; runs on the main thread only.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) = 0;
  // Delivers an event for `target_json` (an EventTarget) to the page in the
  // web view `webview_label`, whose listeners for that target then hear it;
  // callable from any thread, deliveries keep their order.
  virtual void deliver_event(const std::string& webview_label, const std::string& event,
                             const std::string& target_json, const std::string& payload_json) = 0;
  // Delivers a channel message to the page in `webview_label`; false when
  // that web view is gone. Callable from any thread, messages keep their order.
  virtual bool deliver_channel(const std::string& webview_label, std::uint32_t channel_id,
                               const std::string& json_text) = 0;
  // Destroys every window that is left; main thread.
  virtual void shutdown() = 0;
};

// The backend compiled into this build, for the application `core`.
std::unique_ptr<WindowBackend> make_window_backend(std::weak_ptr<AppCore> core);

}  // namespace qv::framework
