#include "shell/webview_touch_plugin.hpp"

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace qv::shell {
namespace {

// Receives the web view's platform references and releases them unused.
void touch_webview_callback(const framework::Window& /*webview*/) {}

void touch_webview_on_window_created(const framework::AppHandle& app, framework::Window& window) {
  // Windows are created on the main thread, so the callback can run at once;
  // from anywhere else the request is dropped, as its errors are ignored.
  if (app.on_main_thread()) touch_webview_callback(window);
}

class WebviewTouchPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return kWebviewTouchPluginName; }
  void on_window_created(const framework::AppHandle& app, framework::Window& window) override {
    touch_webview_on_window_created(app, window);
  }
};

}  // namespace

std::unique_ptr<framework::Plugin> make_webview_touch_plugin() { return std::make_unique<WebviewTouchPlugin>(); }

}  // namespace qv::shell
