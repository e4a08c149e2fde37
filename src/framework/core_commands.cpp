// The framework's own commands: "plugin:app|..." and "plugin:event|..."
// here, answered from the application context and the event bus, and the
// router that hands every other core group to its own file under core/.

#include "framework/app_core.hpp"
#include "framework/bridge.hpp"
#include "framework/core/args.hpp"
#include "framework/core/groups.hpp"
#include "framework/version.hpp"
#include "framework/window.hpp"

namespace qv::framework {
namespace {

using core::answer;
using core::argument;

// Event names travel between pages and native code; keep them to a plain
// alphabet so they can never be mistaken for anything else.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> event_name(const Invocation& call) {
  auto value = argument(call, "event", nlohmann::json::value_t::string);
  if (!value) return std::unexpected(value.error());
  std::string name = value->get<std::string>();
  if (!valid_event_name(name))
    return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return name;
}

bool app_command(const AppHandle& app, std::string_view command, Invocation& call) {
  const Context& context = app.context();
  if (command == "name") {
    answer(call, nlohmann::json(context.product_name));
  } else if (command == "version") {
    answer(call, nlohmann::json(context.version));
  } else if (command == "identifier") {
    answer(call, nlohmann::json(context.identifier));
  } else if (command == "framework_version") {
    answer(call, nlohmann::json(std::string(kFrameworkVersion)));
  } else {
    return false;
  }
  return true;
}

bool event_command(const AppHandle& app, std::string_view command, Invocation& call) {
  if (command == "listen") {
    auto name = event_name(call);
    auto id = argument(call, "id", nlohmann::json::value_t::number_unsigned);
    if (!name) return answer(call, std::unexpected(name.error())), true;
    if (!id) return answer(call, std::unexpected(id.error())), true;
    app.core().page_listeners.add(call.webview_label, id->get<std::uint32_t>(), *name);
    answer(call, *id);
  } else if (command == "unlisten") {
    auto id = argument(call, "eventId", nlohmann::json::value_t::number_unsigned);
    if (!id) return answer(call, std::unexpected(id.error())), true;
    app.core().page_listeners.remove(call.webview_label, id->get<std::uint32_t>());
    answer(call, nullptr);
  } else if (command == "emit") {
    auto name = event_name(call);
    if (!name) return answer(call, std::unexpected(name.error())), true;
    const nlohmann::json* args = call.payload.json();
    const auto it = args->find("payload");
    const std::string payload =
        it == args->end() ? "null" : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The event reaches every listener, the calling page's own included,
    // before the call is answered.
    app.core().events.emit(*name, payload);
    answer(call, nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool handle_core_command(const AppHandle& app, std::string_view plugin, std::string_view command,
                         Invocation& call) {
  if (plugin == "app") return app_command(app, command, call);
  if (plugin == "event") return event_command(app, command, call);
  if (plugin == "window") return core::window_command(app, command, call);
  if (plugin == "webview") return core::webview_command(app, command, call);
  if (plugin == "image") return core::image_command(app, command, call);
  if (plugin == "resources") return core::resources_command(app, command, call);
  if (plugin == "menu") return core::menu_command(app, command, call);
  if (plugin == "tray") return core::tray_command(app, command, call);
  return false;
}

}  // namespace qv::framework
