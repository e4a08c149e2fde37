// "plugin:window|..." and "plugin:webview|...": the open windows and their
// web views, the desktop's monitors, pointer and theme. A command acts on
// the calling window unless the argument "label" names another.

#include <cmath>
#include <utility>

#include "framework/core/args.hpp"
#include "framework/core/groups.hpp"
#include "framework/desktop.hpp"
#include "framework/window.hpp"

namespace qv::framework::core {
namespace {

using Kind = nlohmann::json::value_t;
using Result = std::expected<nlohmann::json, std::string>;

// Lists of key and value pairs become JSON objects here. The overloads share one name so that the
// query table can pass any of these types to to_json.
nlohmann::json to_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
nlohmann::json to_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

// No monitor becomes null, so the queries that may find none need no case of their own.
nlohmann::json to_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  // An unnamed monitor is reported with the name null and not with an empty text.
  return {{"name", monitor->name.empty() ? nlohmann::json(nullptr) : nlohmann::json(monitor->name)},
          {"size", to_json(monitor->area.size)},
          {"position", to_json(monitor->area.position)},
          {"workArea", {{"position", to_json(monitor->work_area.position)}, {"size", to_json(monitor->work_area.size)}}},
          {"scaleFactor", monitor->scale_factor}};
}

// Without a label the calling window is meant. That window can be missing too, for example when it
// was closed before the command ran, and this gives the same error as an unknown label.
std::expected<std::shared_ptr<Window>, std::string> target_window(const AppHandle& app, const Invocation& call) {
  auto label = optional_argument(call, "label", Kind::string);
  if (!label) return std::unexpected(label.error());
  auto window = app.get_window(*label ? (*label)->get<std::string>() : call.window_label);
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
  auto value = argument(call, "value", Kind::string);
  if (!value) return std::unexpected(value.error());
  // Names must match exactly, capitals included: "NorthEast" is found, "northeast" falls through
  // to the error, which repeats the text that was given.
  for (const auto& [name, direction] : kDirections)
    if (*value == name) return direction;
  return std::unexpected(invalid_argument(call, "value", "unknown variant `" + value->get<std::string>() + "`"));
}

// Turns an action's outcome into an answer: success carries no value and becomes null, and an
// error keeps its text.
Result done(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return nullptr;
}

using Query = nlohmann::json (*)(const Window&);
using Action = std::expected<void, std::string> (*)(Window&);

// Read-only queries of one window.
const std::pair<std::string_view, Query> kQueries[] = {
    {"inner_position", [](const Window& w) { return to_json(w.inner_position()); }},
    {"outer_position", [](const Window& w) { return to_json(w.outer_position()); }},
    {"inner_size", [](const Window& w) { return to_json(w.inner_size()); }},
    {"outer_size", [](const Window& w) { return to_json(w.outer_size()); }},
    {"scale_factor", [](const Window& w) { return nlohmann::json(w.scale_factor()); }},
    {"title", [](const Window& w) { return nlohmann::json(w.title()); }},
    {"current_monitor", [](const Window& w) { return to_json(desktop_monitor_of(w)); }},
    {"is_always_on_top", [](const Window& w) { return nlohmann::json(w.is_always_on_top()); }},
    {"is_always_on_bottom", [](const Window& w) { return nlohmann::json(w.is_always_on_bottom()); }},
    {"is_closable", [](const Window& w) { return nlohmann::json(w.is_closable()); }},
    {"is_decorated", [](const Window& w) { return nlohmann::json(w.is_decorated()); }},
    {"is_enabled", [](const Window& w) { return nlohmann::json(w.is_enabled()); }},
    {"is_focused", [](const Window& w) { return nlohmann::json(w.is_focused()); }},
    {"is_fullscreen", [](const Window& w) { return nlohmann::json(w.is_fullscreen()); }},
    {"is_maximizable", [](const Window& w) { return nlohmann::json(w.is_maximizable()); }},
    {"is_maximized", [](const Window& w) { return nlohmann::json(w.is_maximized()); }},
    {"is_minimizable", [](const Window& w) { return nlohmann::json(w.is_minimizable()); }},
    {"is_minimized", [](const Window& w) { return nlohmann::json(w.is_minimized()); }},
    {"is_resizable", [](const Window& w) { return nlohmann::json(w.is_resizable()); }},
    {"is_skip_taskbar", [](const Window& w) { return nlohmann::json(w.is_skip_taskbar()); }},
    {"is_visible", [](const Window& w) { return nlohmann::json(w.is_visible()); }},
    {"is_visible_on_all_workspaces", [](const Window& w) { return nlohmann::json(w.is_visible_on_all_workspaces()); }},
};

// Actions on one window without arguments; each answers null once done.
const std::pair<std::string_view, Action> kActions[] = {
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

// Actions that take the argument "value".
std::optional<Result> valued_action(std::string_view command, Window& window, const Invocation& call) {
  // An empty optional means that the command is not handled here. It differs from a Result holding
  // an error, which means that it was handled and failed.
  if (command == "start_resize_dragging") {
    auto direction = resize_direction(call);
    if (!direction) return std::unexpected(direction.error());
    return done(window.start_resize_dragging(*direction));
  }
  // Reached for every other name, so that the caller can tell "not mine" from an answer.
  return std::nullopt;
}

// Queries about the desktop rather than one window.
std::optional<Result> desktop_query(const AppHandle& app, std::string_view command, const Invocation& call) {
  // As with valued_action, an empty optional at the end means "not a desktop query". None of these
  // branches looks up a target window, so they work whatever "label" says.
  if (command == "available_monitors") {
    nlohmann::json list = nlohmann::json::array();
    for (const Monitor& m : desktop_monitors()) list.push_back(to_json(m));
    return list;
  }
  if (command == "primary_monitor") return to_json(desktop_primary_monitor());
  if (command == "monitor_from_point") {
    auto x = argument(call, "x", Kind::number_float);
    auto y = argument(call, "y", Kind::number_float);
    // Both coordinates are read before either is checked; if both are bad, the error about x is
    // the one reported.
    if (!x) return std::unexpected(x.error());
    if (!y) return std::unexpected(y.error());
    const double px = x->get<double>(), py = y->get<double>();
    // Converting a double that does not fit into a 32-bit integer is undefined, so far-off points
    // are answered with null, meaning no monitor. The bound of 1e9 lies well inside the limit of
    // 2147483647.
    if (std::abs(px) > 1e9 || std::abs(py) > 1e9) return nlohmann::json(nullptr);
    // The cast cuts off the fraction towards zero: 10.9 becomes 10 and -0.5 becomes 0.
    return to_json(desktop_monitor_at({static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)}));
  }
  if (command == "cursor_position") {
    auto position = desktop_cursor_position();
    // Unlike a missing monitor, an unknown pointer position is an error and not null.
    if (!position) return std::unexpected("the pointer's position is not known");
    return to_json(*position);
  }
  // Every theme other than Dark is reported as "light".
  if (command == "theme") return nlohmann::json(desktop_theme() == Theme::Dark ? "dark" : "light");
  if (command == "get_all_windows") {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& w : app.windows()) labels.push_back(w->label());
    return labels;
  }
  return std::nullopt;
}

// Tells by name alone whether run_window_command can handle the command. This must be known at
// once, because window_command returns it before the work may have run.
bool is_window_command(std::string_view command) {
  // The names handled by desktop_query and valued_action, which have no table to search. Keep the
  // three in step: a name missing here is refused although it is handled, and a name without a
  // branch would end run_window_command with no answer.
  static constexpr std::string_view kOthers[] = {
      "available_monitors", "primary_monitor", "monitor_from_point", "cursor_position", "theme",
      "get_all_windows",    "start_resize_dragging",
  };
  // The tables themselves are searched, so a new row in kQueries or kActions is recognised without
  // a change here.
  for (const auto& [name, fn] : kQueries)
    if (command == name) return true;
  for (const auto& [name, fn] : kActions)
    if (command == name) return true;
  for (auto name : kOthers)
    if (command == name) return true;
  return false;
}

// Tries the handlers in turn and returns at the first that knows the name, so that the call is
// answered once.
void run_window_command(const AppHandle& app, std::string command, Invocation& call) {
  // Desktop queries come first because they need no window: "theme" is answered even if the label
  // names no open window.
  if (auto desktop = desktop_query(app, command, call)) return answer(call, *desktop);
  // The window is looked up once for all the commands below, and the shared pointer holds it until
  // the answer is given, even if the action closes it.
  auto window = target_window(app, call);
  if (!window) return answer(call, std::unexpected(window.error()));
  for (const auto& [name, query] : kQueries)
    if (command == name) return answer(call, query(**window));
  // Actions report failure through done(), while the queries above return plain JSON and have no
  // way to fail.
  for (const auto& [name, action] : kActions)
    if (command == name) return answer(call, done(action(**window)));
  // Only "start_resize_dragging" is left at this point, since is_window_command let no other name
  // through.
  if (auto result = valued_action(command, **window, call)) return answer(call, *result);
}

}  // namespace

bool window_command(const AppHandle& app, std::string_view command, Invocation& call) {
  // An unknown name is turned down before any work is queued and without an answer, which leaves
  // the call open for the caller.
  if (!is_window_command(command)) return false;
  // Monitors, the pointer and the theme are the toolkit's to tell, and it
  // answers on the main thread only.
  on_main_thread(app, call,
                 [app, name = std::string(command)](Invocation& call) { run_window_command(app, name, call); });
  // True means that the command was taken on. Whether it succeeded is told only by the answer
  // given inside the closure.
  return true;
}

// Answers with the web views of all windows or acts on the web view of one window. The result is
// false only for a name it does not know, in which case nothing was answered.
bool webview_command(const AppHandle& app, std::string_view command, Invocation& call) {
  if (command == "get_all_webviews") {
    nlohmann::json list = nlohmann::json::array();
    // Each entry pairs the web view's own label with that of the window it belongs to, as the two
    // are kept apart.
    for (const auto& w : app.windows()) list.push_back({{"label", w->webview_label()}, {"windowLabel", w->label()}});
    answer(call, list);
    return true;
  }
  // The name is checked before the window is looked up; otherwise an unknown command would be
  // answered with "window not found" and not passed back as unknown.
  if (command != "internal_toggle_devtools" && command != "webview_position" && command != "webview_size")
    return false;
  auto window = target_window(app, call);
  // answer() yields no value, so the comma operator supplies the true: a failed lookup still
  // counts as handled.
  if (!window) return answer(call, std::unexpected(window.error())), true;
  if (command == "internal_toggle_devtools") {
    answer(call, done((*window)->toggle_devtools()));
  } else if (command == "webview_position") {
    answer(call, to_json((*window)->webview_position()));
  } else {
    // Only "webview_size" can get here, because the check above let just three names through.
    answer(call, to_json((*window)->webview_size()));
  }
  return true;
}

}  // namespace qv::framework::core
