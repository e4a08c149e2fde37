#include "plugins/title_bar/title_bar.hpp"

#include "framework/window.hpp"

namespace qv::plugins::title_bar {
namespace {

class TitleBarPlugin final : public NamedPlugin {
 public:
  TitleBarPlugin() : NamedPlugin(std::string(kPluginName)) {}

  bool on_command(const framework::AppHandle& /*app*/, std::string_view command, framework::Invocation& call) override {
    // The snap-layout flyout belongs to Windows' own window manager; other
    // systems have none, so the request is answered and nothing is shown.
    if (command != "show_snap_overlay") return false;
    if (call.responder) call.responder->resolve_json("null");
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
