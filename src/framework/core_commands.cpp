// The framework's own commands, answered from the application context, the
// event bus and the open windows: "plugin:app|...", "plugin:event|..." and
// "plugin:window|...".

#include <limits>
#include <optional>

#include "framework/app_core.hpp"
#include "framework/bridge.hpp"
#include "framework/version.hpp"
#include "framework/window.hpp"

namespace qv::framework {
namespace {

// The argument `key` of the call's JSON payload, or the rejection text that
// the page receives when it is missing or of the wrong kind.
std::expected<nlohmann::json, std::string> argument(const Invocation& call, const std::string& key,
                                                    nlohmann::json::value_t kind) {
  const std::string prefix = "invalid args `" + key + "` for command `" + call.command + "`: ";
  const nlohmann::json* args = call.payload.json();
  if (!args)
    return std::unexpected(prefix + "command " + call.command + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
  if (!args->is_object() || !args->contains(key))
    return std::unexpected(prefix + "command " + call.command + " missing required key " + key);
  const nlohmann::json& value = args->at(key);
  if (kind == nlohmann::json::value_t::number_unsigned) {
    // Listener ids are unsigned 32-bit numbers, however the page wrote them.
    const bool fits = value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                      value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) return std::unexpected(prefix + "invalid type: expected an unsigned 32-bit number");
  } else if (value.type() != kind) {
    return std::unexpected(prefix + "invalid type: expected " + nlohmann::json(kind).type_name());
  }
  return value;
}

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

void answer(Invocation& call, const std::expected<nlohmann::json, std::string>& result) {
  if (!call.responder) return;
  if (result) {
    call.responder->resolve_json(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    call.responder->reject(result.error());
  }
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

// The window a window command acts on: the one named by the optional
// argument "label", else the calling window.
std::expected<std::shared_ptr<Window>, std::string> target_window(const AppHandle& app, const Invocation& call) {
  std::string label = call.window_label;
  if (const nlohmann::json* args = call.payload.json(); args && args->is_object()) {
    if (const auto it = args->find("label"); it != args->end() && !it->is_null()) {
      if (!it->is_string())
        return std::unexpected("invalid args `label` for command `" + call.command + "`: invalid type: expected string");
      label = it->get<std::string>();
    }
  }
  auto window = app.get_window(label);
  if (!window) return std::unexpected("window not found");
  return window;
}

std::expected<ResizeDirection, std::string> resize_direction(const Invocation& call) {
  static const std::pair<std::string_view, ResizeDirection> kDirections[] = {
      {"East", ResizeDirection::East},           {"North", ResizeDirection::North},
      {"NorthEast", ResizeDirection::NorthEast}, {"NorthWest", ResizeDirection::NorthWest},
      {"South", ResizeDirection::South},         {"SouthEast", ResizeDirection::SouthEast},
      {"SouthWest", ResizeDirection::SouthWest}, {"West", ResizeDirection::West},
  };
  auto value = argument(call, "value", nlohmann::json::value_t::string);
  if (!value) return std::unexpected(value.error());
  for (const auto& [name, direction] : kDirections)
    if (*value == name) return direction;
  return std::unexpected("invalid args `value` for command `" + call.command + "`: unknown variant `" +
                         value->get<std::string>() + "`");
}

using WindowAction = std::expected<void, std::string> (*)(Window&);
using WindowQuery = nlohmann::json (*)(const Window&);

bool window_command(const AppHandle& app, std::string_view command, Invocation& call) {
  // Actions the page may ask of a window; each answers null once done (or,
  // from another thread, once queued to the main thread).
  static const std::pair<std::string_view, WindowAction> kActions[] = {
      {"close", [](Window& w) { return w.close(); }},
      {"hide", [](Window& w) { return w.hide(); }},
      {"maximize", [](Window& w) { return w.maximize(); }},
      {"minimize", [](Window& w) { return w.minimize(); }},
      {"set_focus", [](Window& w) { return w.set_focus(); }},
      {"show", [](Window& w) { return w.show(); }},
      {"start_dragging", [](Window& w) { return w.start_dragging(); }},
      {"toggle_maximize", [](Window& w) { return w.toggle_maximize(); }},
      {"unmaximize", [](Window& w) { return w.unmaximize(); }},
  };
  // Read-only queries; they read the window's last known state.
  static const std::pair<std::string_view, WindowQuery> kQueries[] = {
      {"is_maximized", [](const Window& w) { return nlohmann::json(w.is_maximized()); }},
      {"is_minimized", [](const Window& w) { return nlohmann::json(w.is_minimized()); }},
      {"is_fullscreen", [](const Window& w) { return nlohmann::json(w.is_fullscreen()); }},
      {"is_visible", [](const Window& w) { return nlohmann::json(w.is_visible()); }},
      {"is_focused", [](const Window& w) { return nlohmann::json(w.is_focused()); }},
      {"is_resizable", [](const Window& w) { return nlohmann::json(w.is_resizable()); }},
      {"scale_factor", [](const Window& w) { return nlohmann::json(w.scale_factor()); }},
      {"inner_size",
       [](const Window& w) {
         const auto size = w.inner_size();
         return nlohmann::json{{"width", size.width}, {"height", size.height}};
       }},
      {"outer_size",
       [](const Window& w) {
         const auto size = w.outer_size();
         return nlohmann::json{{"width", size.width}, {"height", size.height}};
       }},
      {"outer_position",
       [](const Window& w) {
         const auto position = w.outer_position();
         return nlohmann::json{{"x", position.x}, {"y", position.y}};
       }},
  };

  const WindowAction* action = nullptr;
  for (const auto& [name, fn] : kActions)
    if (command == name) action = &fn;
  const WindowQuery* query = nullptr;
  for (const auto& [name, fn] : kQueries)
    if (command == name) query = &fn;
  if (!action && !query && command != "start_resize_dragging") return false;

  auto window = target_window(app, call);
  if (!window) return answer(call, std::unexpected(window.error())), true;
  if (query) return answer(call, (*query)(**window)), true;
  std::expected<void, std::string> done;
  if (action) {
    done = (*action)(**window);
  } else {
    auto direction = resize_direction(call);
    if (!direction) return answer(call, std::unexpected(direction.error())), true;
    done = (*window)->start_resize_dragging(*direction);
  }
  if (done) {
    answer(call, nlohmann::json(nullptr));
  } else {
    answer(call, std::unexpected(done.error()));
  }
  return true;
}

}  // namespace

bool handle_core_command(const AppHandle& app, std::string_view plugin, std::string_view command,
                         Invocation& call) {
  if (plugin == "app") return app_command(app, command, call);
  if (plugin == "event") return event_command(app, command, call);
  if (plugin == "window") return window_command(app, command, call);
  return false;
}

}  // namespace qv::framework
