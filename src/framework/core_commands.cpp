// The router of the framework's own commands ("plugin:<group>|<command>"),
// one file per group under core/; and, for now, the window commands.

#include <limits>
#include <optional>

#include "framework/app_core.hpp"
#include "framework/bridge.hpp"
#include "framework/core/command_support.hpp"
#include "framework/core/groups.hpp"
#include "framework/window.hpp"

namespace qv::framework {
namespace {

using core::answer;
using core::argument;

// The window a window command acts on: the one named by the optional
// argument "label", else the calling window.
std::expected<std::shared_ptr<Window>, std::string> target_window(const AppHandle& app, const Invocation& call) {
  // The calling window is the default and stays in force when the payload is not JSON, is not an
  // object, or has a label that is missing or null.
  std::string label = call.window_label;
  if (const nlohmann::json* args = call.payload.json(); args && args->is_object()) {
    if (const auto it = args->find("label"); it != args->end() && !it->is_null()) {
      // A label of another type is refused and not ignored, so a mistaken argument cannot make the
      // command act on the calling window instead.
      if (!it->is_string())
        return std::unexpected("invalid args `label` for command `" + call.command + "`: invalid type: expected string");
      label = it->get<std::string>();
    }
  }
  auto window = app.get_window(label);
  // Covers an unknown label as well as a calling window that is no longer open.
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
  // A missing value gives the error from argument(); a text that is not one of the eight names
  // gives the "unknown variant" error further down.
  auto value = argument(call, "value", nlohmann::json::value_t::string);
  if (!value) return std::unexpected(value.error());
  // The comparison is exact, so "West" is accepted and "west" is not.
  for (const auto& [name, direction] : kDirections)
    if (*value == name) return direction;
  return std::unexpected("invalid args `value` for command `" + call.command + "`: unknown variant `" +
                         value->get<std::string>() + "`");
}

using WindowAction = std::expected<void, std::string> (*)(Window&);
using WindowQuery = nlohmann::json (*)(const Window&);

// Works in two stages: first the name is looked up in the tables, then the window is found and the
// command run. An unknown name thus returns false before any window is sought or any answer given.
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
         // The size is read once into a local, so that width and height come from the same
         // reading.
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

  // Null stands for "not found". The loop binds by reference, so the address taken is that of the
  // entry in the static table and stays valid after the loop.
  const WindowAction* action = nullptr;
  for (const auto& [name, fn] : kActions)
    if (command == name) action = &fn;
  // Searched even if an action was found. No name stands in both tables, so at most one of the two
  // pointers is set.
  const WindowQuery* query = nullptr;
  for (const auto& [name, fn] : kQueries)
    if (command == name) query = &fn;
  // "start_resize_dragging" is named apart because it needs the argument "value", which the
  // signature of WindowAction has no room for.
  if (!action && !query && command != "start_resize_dragging") return false;

  auto window = target_window(app, call);
  // The comma operator returns true after answering: the command was recognised, even though it
  // failed for want of a window.
  if (!window) return answer(call, std::unexpected(window.error())), true;
  // Queries finish here with their JSON as the answer; what follows deals only with actions, which
  // can fail.
  if (query) return answer(call, (*query)(**window)), true;
  // Starts out as success, but both branches below assign it or return before it is read.
  std::expected<void, std::string> done;
  if (action) {
    done = (*action)(**window);
  } else {
    // Only "start_resize_dragging" arrives here. Its direction is checked before the window is
    // asked to do anything, so a bad value starts no drag.
    auto direction = resize_direction(call);
    if (!direction) return answer(call, std::unexpected(direction.error())), true;
    done = (*window)->start_resize_dragging(*direction);
  }
  // An action has no result of its own, so success is answered with null and a failure with the
  // action's error text.
  if (done) {
    answer(call, nlohmann::json(nullptr));
  } else {
    answer(call, std::unexpected(done.error()));
  }
  return true;
}

}  // namespace

// Picks the group by its plugin name and passes on that group's verdict: true when the command was
// answered or taken on, false when it is unknown. A plugin name not listed here also gives false,
// with no answer made.
bool handle_core_command(const AppHandle& app, std::string_view plugin, std::string_view command,
                         Invocation& call) {
  if (plugin == "app") return core::app_command(app, command, call);
  if (plugin == "event") return core::event_command(app, command, call);
  if (plugin == "path") return core::path_command(app, command, call);
  // Without the core:: prefix this is the window_command defined above in this namespace, unlike
  // the other three groups.
  if (plugin == "window") return window_command(app, command, call);
  return false;
}

}  // namespace qv::framework
