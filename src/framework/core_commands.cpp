// The router of the framework's own commands ("plugin:<group>|<command>"):
// each group answers in its own file under core/.

#include "framework/bridge.hpp"
#include "framework/core/groups.hpp"

namespace qv::framework {

bool handle_core_command(const AppHandle& app, std::string_view plugin, std::string_view command,
                         Invocation& call) {
  if (plugin == "app") return core::app_command(app, command, call);
  if (plugin == "event") return core::event_command(app, command, call);
  if (plugin == "path") return core::path_command(app, command, call);
  if (plugin == "window") return core::window_command(app, command, call);
  if (plugin == "webview") return core::webview_command(app, command, call);
  if (plugin == "image") return core::image_command(app, command, call);
  if (plugin == "resources") return core::resources_command(app, command, call);
  if (plugin == "menu") return core::menu_command(app, command, call);
  if (plugin == "tray") return core::tray_command(app, command, call);
  return false;
}

}  // namespace qv::framework
