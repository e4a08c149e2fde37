// "plugin:tray|...": tray icons as resources. Commands that only mean
// something on macOS (template icons) and the folder for icon files (icons
// travel as pixels here) are accepted and change nothing.

#include <algorithm>
#include <atomic>
#include <map>

#include "framework/core/args.hpp"
#include "framework/core/groups.hpp"
#include "framework/tray.hpp"

namespace qv::framework::core {
namespace {

using Kind = nlohmann::json::value_t;
using Result = std::expected<nlohmann::json, std::string>;

// The tray icons by their id, for the commands that find them so.
std::map<std::string, std::weak_ptr<TrayIcon>>& by_id() {
  // The pointers are weak, so being listed here does not keep an icon alive. The map has no lock:
  // it is reached only through run(), which tray_command hands to on_main_thread.
  static std::map<std::string, std::weak_ptr<TrayIcon>> icons;
  return icons;
}

// An entry whose icon is gone is erased on the way and reported as not found, so its id can be
// used again by "new".
std::shared_ptr<TrayIcon> find_id(const std::string& id) {
  auto& icons = by_id();
  const auto it = icons.find(id);
  if (it == icons.end()) return nullptr;
  auto icon = it->second.lock();
  if (!icon) icons.erase(it);
  return icon;
}

// Finds the icon by the resource id that "new" or "get_by_id" answered. The setters use this way,
// while the id text serves only the two commands that end in "by_id".
std::expected<std::shared_ptr<TrayIcon>, std::string> self(const AppHandle& app, const Invocation& call) {
  auto rid = argument(call, "rid", Kind::number_unsigned);
  if (!rid) return std::unexpected(rid.error());
  auto icon = app.resources().get<TrayIcon>(rid->get<ResourceId>());
  if (!icon) return std::unexpected("no tray icon with id " + rid->dump());
  return icon;
}

std::expected<std::shared_ptr<MenuEntry>, std::string> menu_of(const AppHandle& app, const Invocation& call,
                                                                const nlohmann::json& value) {
  // Null is a success that holds no menu, not an error; set_menu passes it on to the icon as a
  // null pointer.
  if (value.is_null()) return nullptr;
  // Both [rid, kind] and a bare rid are accepted, and the kind is not looked at. An empty array
  // stays an array and fails the number test below.
  nlohmann::json rid = value.is_array() && !value.empty() ? value[0] : value;
  if (!rid.is_number_integer() || rid.get<std::int64_t>() <= 0)
    return std::unexpected(invalid_argument(call, "menu", "expected [rid, kind] of a menu"));
  auto menu = app.resources().get<MenuEntry>(rid.get<ResourceId>());
  // A MenuEntry can also be a single item, so the entry found must be one that holds items before
  // it may serve as a menu.
  if (!menu || !menu->holds_items()) return std::unexpected("no menu with id " + rid.dump());
  return menu;
}

// Applies the tray options that pages pass to "new" (all optional).
std::expected<void, std::string> apply(const AppHandle& app, const Invocation& call, TrayIcon& icon,
                                       const nlohmann::json& options) {
  // The options are applied one by one, and the first error stops the rest. Settings made before
  // it are not undone here; make() gives up the new icon in that case.
  if (auto v = options.find("icon"); v != options.end() && !v->is_null()) {
    auto image = image_argument(app, call, "icon", *v);
    if (!image) return std::unexpected(image.error());
    icon.set_icon(*image);
  }
  if (auto v = options.find("menu"); v != options.end() && !v->is_null()) {
    auto menu = menu_of(app, call, *v);
    if (!menu) return std::unexpected(menu.error());
    icon.set_menu(*menu);
  }
  // From here on a value of the wrong type is skipped silently, unlike a bad icon or menu, which
  // fails the command.
  if (auto v = options.find("tooltip"); v != options.end() && v->is_string()) icon.set_tooltip(*v);
  if (auto v = options.find("title"); v != options.end() && v->is_string()) icon.set_title(*v);
  // Two spellings of the same option are read. When both are present, "showMenuOnLeftClick" comes
  // second and wins.
  for (const char* key : {"menuOnLeftClick", "showMenuOnLeftClick"})
    if (auto v = options.find(key); v != options.end() && v->is_boolean()) icon.set_menu_on_left_click(*v);
  return {};
}

// Counts up from 1 for the life of the process, giving "tray-1", "tray-2" and so on. It serves
// icons whose page chose no id.
std::string fresh_id() {
  static std::atomic<std::uint64_t> counter{1};
  return "tray-" + std::to_string(counter++);
}

// Creates the icon, applies the options and only then registers it under its resource id and its
// id text. A failure on the way therefore leaves no entry behind in either place.
Result make(const AppHandle& app, const Invocation& call) {
  auto options = optional_argument(call, "options", Kind::object);
  if (!options) return std::unexpected(options.error());
  const nlohmann::json opts = *options ? **options : nlohmann::json::object();
  const auto id_value = opts.find("id");
  // An "id" that is not a text is treated like a missing one and replaced by a generated id.
  const std::string id = id_value != opts.end() && id_value->is_string() ? id_value->get<std::string>() : fresh_id();
  // The check comes before creation, so a taken id costs nothing. find_id also drops a dead entry,
  // so only a living icon blocks its id.
  if (find_id(id)) return std::unexpected("a tray icon with id `" + id + "` already exists");
  auto icon = make_tray_icon(app, id);
  if (!icon) return std::unexpected(icon.error());
  if (auto ok = apply(app, call, **icon, opts); !ok) return std::unexpected(ok.error());
  (*icon)->rid = app.resources().add(*icon);
  by_id()[id] = *icon;
  // A number followed by a text makes a JSON array, for example [3,"main"], not an object.
  return nlohmann::json{(*icon)->rid, id};
}

// The icon is looked up before the command is examined, so even the commands that change nothing
// fail when the rid is unknown.
Result setter(const AppHandle& app, const Invocation& call, std::string_view command) {
  auto icon = self(app, call);
  if (!icon) return std::unexpected(icon.error());
  TrayIcon& t = **icon;
  const nlohmann::json* args = call.payload.json();
  // A missing key and an explicit null look alike to the caller: both come back as null. The
  // is_object test must come first, because value() throws on any other JSON type.
  auto value_of = [&](const char* key) {
    return args && args->is_object() ? args->value(key, nlohmann::json()) : nlohmann::json();
  };
  // Both commands do the same; only "icon" is read from the arguments. A null value takes the icon
  // away by passing a null pointer.
  if (command == "set_icon" || command == "set_icon_with_as_template") {
    const nlohmann::json value = value_of("icon");
    if (value.is_null()) {
      t.set_icon(nullptr);
    } else {
      auto image = image_argument(app, call, "icon", value);
      if (!image) return std::unexpected(image.error());
      t.set_icon(*image);
    }
  } else if (command == "set_menu") {
    auto menu = menu_of(app, call, value_of("menu"));
    if (!menu) return std::unexpected(menu.error());
    t.set_menu(*menu);
  } else if (command == "set_tooltip" || command == "set_title") {
    const char* key = command == "set_tooltip" ? "tooltip" : "title";
    auto text = optional_argument(call, key, Kind::string);
    if (!text) return std::unexpected(text.error());
    // When no text is given, an empty one is set, which is how a page clears the tooltip or title.
    std::string value = *text ? (*text)->get<std::string>() : std::string();
    if (command == "set_tooltip") {
      t.set_tooltip(std::move(value));
    } else {
      t.set_title(std::move(value));
    }
  } else if (command == "set_visible") {
    auto on = argument(call, "visible", Kind::boolean);
    if (!on) return std::unexpected(on.error());
    t.set_visible(*on);
  } else if (command == "set_show_menu_on_left_click") {
    auto on = argument(call, "onLeft", Kind::boolean);
    if (!on) return std::unexpected(on.error());
    t.set_menu_on_left_click(*on);
  }
  // set_temp_dir_path and set_icon_as_template: nothing to do here.
  return nullptr;
}

void run(const AppHandle& app, const std::string& command, Invocation& call) {
  if (command == "new") return answer(call, make(app, call));
  // These two find the icon by its id text and so are handled before setter(), which insists on a
  // rid.
  if (command == "get_by_id" || command == "remove_by_id") {
    auto id = argument(call, "id", Kind::string);
    if (!id) return answer(call, std::unexpected(id.error()));
    auto icon = find_id(*id);
    // An unknown id is answered with null and is no error, so a page can use this to test whether
    // an icon exists.
    if (command == "get_by_id") return answer(call, icon ? nlohmann::json(icon->rid) : nlohmann::json(nullptr));
    if (icon) {
      // The name goes first, then the resource. The local shared pointer keeps the icon alive
      // meanwhile, so reading its rid is still valid. Removing an unknown id also answers null.
      by_id().erase(*id);
      app.resources().close(icon->rid);
    }
    return answer(call, nullptr);
  }
  answer(call, setter(app, call, command));
}

}  // namespace

bool tray_command(const AppHandle& app, std::string_view command, Invocation& call) {
  // This list decides what is taken on, so a new command must be added here as well as in run() or
  // setter(). A name listed here but handled in neither would be answered with null as if it had
  // worked.
  static constexpr std::string_view kCommands[] = {
      "new",        "get_by_id",   "remove_by_id",      "set_icon",
      "set_menu",   "set_tooltip", "set_title",         "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click", "set_icon_with_as_template",
  };
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  // The closure keeps its own copy of the name, since a string_view could dangle if the work runs
  // after this function has returned. Its parameter `call` hides the outer one, so the work uses
  // the call it is handed.
  on_main_thread(app, call, [app, name = std::string(command)](Invocation& call) { run(app, name, call); });
  return true;
}

}  // namespace qv::framework::core
