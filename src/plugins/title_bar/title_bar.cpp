#include "plugins/title_bar/title_bar.hpp"

#include "framework/window.hpp"
#include "plugins/title_bar/snap_layouts.hpp"

namespace qv::plugins::title_bar {
namespace {

class TitleBarPlugin final : public NamedPlugin {
 public:
  TitleBarPlugin() : NamedPlugin(std::string(kPluginName)) {}

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    // The flyout belongs to the system's window manager: Windows 11 shows it
    // for the calling window; a system without one answers the same and
    // shows nothing.
    if (command != "show_snap_overlay") return false;
    auto run = [app, label = call.window_label, responder = call.responder]() {
      const auto window = app.get_window(label);
      auto shown = window ? show_snap_layouts(*window)
                          : std::expected<SnapLayouts, std::string>(std::unexpected("the window is closed"));
      if (!responder) return;
      if (shown)
        responder->resolve_json("null");
      else
        responder->reject(shown.error());
    };
    // Focus and input go through the main thread's windows.
    if (app.on_main_thread())
      run();
    else if (!app.run_on_main_thread(std::move(run)) && call.responder)
      call.responder->reject("the application is shutting down");
    return true;
  }
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<TitleBarPlugin>(); }

std::expected<void, std::string> add_overlay_title_bar(const framework::AppHandle& app, framework::Window& window) {
  if (!app.plugin(kPluginName)) return std::unexpected("the title-bar plugin is not registered");
  return window.add_page_script(std::string(kPageScript));
}

}  // namespace qv::plugins::title_bar
