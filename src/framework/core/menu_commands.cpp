// "plugin:menu|...": menus and their items as resources, popped up in a
// window or shown as menu bars. Commands that only mean something on macOS
// answer null and do nothing here.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "framework/app_core.hpp"
#include "framework/core/args.hpp"
#include "framework/core/groups.hpp"
#include "framework/menu.hpp"

namespace qv::framework {

// Builds menus out of JSON options, keeps their entries as numbered resources and edits them, pops
// them up or shows them as menu bars. menu_command accepts a name and hands the call to run on the
// main thread; run picks a handler and answers with its result. New entries grow through
// item_from, items_from and apply_options, which call one another for nested menus. After a
// successful edit run calls the registered change listeners. The application's menu and the list
// of windows with a menu of their own live in AppCore and decide which bar a window shows.
std::string_view menu_kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu: return "Menu";
    case MenuKind::Submenu: return "Submenu";
    case MenuKind::MenuItem: return "MenuItem";
    case MenuKind::Check: return "Check";
    case MenuKind::Icon: return "Icon";
    // Separators go by the name Predefined on the page's side. kind_named reads these names back,
    // so both tables must change together.
    case MenuKind::Separator: return "Predefined";
  }
  return "MenuItem";
}

namespace {

std::mutex listeners_mutex;
std::map<std::uint64_t, std::function<void()>> listeners;
std::uint64_t next_listener = 1;

}  // namespace

void notify_menus_changed() {
  // Listeners run on a copy, after the lock is released: one that adds or removes a listener would
  // otherwise lock the non-recursive mutex twice. The price is that a listener removed after the
  // copy was taken can still be called once more.
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(listeners_mutex);
    for (auto& [id, fn] : listeners) copy.push_back(fn);
  }
  for (auto& fn : copy) fn();
}

std::uint64_t on_menus_changed(std::function<void()> listener) {
  std::lock_guard lock(listeners_mutex);
  const auto id = next_listener++;
  listeners.emplace(id, std::move(listener));
  return id;
}

void remove_menus_changed_listener(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex);
  listeners.erase(id);
}

// The payload is the entry's string id, not its resource number, so entries given the same id look
// alike to the page.
void emit_menu_click(const AppHandle& app, const MenuEntry& item) { app.emit(kMenuEvent, item.id); }

namespace {

// Drops windows that no longer exist before searching, so the list does not pile up dead weak
// pointers. A window is matched by address, not by label.
bool has_own_menu(AppCore& core, const Window& window) {
  std::erase_if(core.windows_with_own_menu, [](const auto& w) { return w.expired(); });
  return std::ranges::any_of(core.windows_with_own_menu, [&](const auto& w) { return w.lock().get() == &window; });
}

}  // namespace

void set_app_menu(const AppHandle& app, const std::shared_ptr<MenuEntry>& menu) {
  AppCore& core = app.core();
  core.app_menu = menu;
  for (const auto& window : app.windows()) {
    // A window that is going away cannot show it; nothing is lost by that.
    if (!has_own_menu(core, *window)) (void)set_window_menu(app, *window, menu);
  }
}

// The window is recorded after the menu is shown: if showing fails, it keeps following the
// application's menu.
std::expected<void, std::string> set_own_window_menu(const AppHandle& app, Window& window,
                                                     const std::shared_ptr<MenuEntry>& menu) {
  auto shown = set_window_menu(app, window, menu);
  if (!shown) return shown;
  AppCore& core = app.core();
  if (!has_own_menu(core, window))
    if (auto held = app.get_window(window.label()); held && held.get() == &window)
      core.windows_with_own_menu.push_back(held);
  return {};
}

// Does nothing when there is no application menu or the window has its own, so the bar set by
// set_own_window_menu is not overwritten.
void show_app_menu(const AppHandle& app, Window& window) {
  AppCore& core = app.core();
  if (core.app_menu && !has_own_menu(core, window)) (void)set_window_menu(app, window, core.app_menu);
}

namespace core {
namespace {

using Kind = nlohmann::json::value_t;
using Result = std::expected<nlohmann::json, std::string>;
using Entry = std::shared_ptr<MenuEntry>;

// Menus nest; a page cannot make the shell recurse without end.
constexpr int kMaxDepth = 32;

// The exact, case-sensitive inverse of menu_kind_name; an unknown name gives nullopt, which the
// callers turn into an error.
std::optional<MenuKind> kind_named(const std::string& name) {
  static const std::pair<std::string_view, MenuKind> kKinds[] = {
      {"Menu", MenuKind::Menu},   {"Submenu", MenuKind::Submenu}, {"MenuItem", MenuKind::MenuItem},
      {"Check", MenuKind::Check}, {"Icon", MenuKind::Icon},       {"Predefined", MenuKind::Separator},
  };
  for (const auto& [n, k] : kKinds)
    if (name == n) return k;
  return std::nullopt;
}

std::string fresh_id() {
  static std::atomic<std::uint64_t> counter{1};
  return "menu-item-" + std::to_string(counter++);
}

nlohmann::json describe(const MenuEntry& entry) {
  return {{"rid", entry.rid}, {"kind", menu_kind_name(entry.kind)}, {"id", entry.id}};
}

// The entry named by [rid, kind] (or {rid, kind}) in `value`.
std::expected<Entry, std::string> entry_ref(const AppHandle& app, const Invocation& call, const std::string& key,
                                            const nlohmann::json& value) {
  nlohmann::json rid, kind;
  if (value.is_array() && value.size() >= 2) {
    rid = value[0];
    kind = value[1];
  } else if (value.is_object() && value.contains("rid")) {
    rid = value["rid"];
    kind = value.value("kind", nlohmann::json());
  } else {
    return std::unexpected(invalid_argument(call, key, "expected [rid, kind]"));
  }
  if (!rid.is_number_unsigned() && !(rid.is_number_integer() && rid.get<std::int64_t>() > 0))
    return std::unexpected(invalid_argument(call, key, "expected a resource id"));
  auto entry = app.resources().get<MenuEntry>(rid.get<ResourceId>());
  if (!entry) return std::unexpected("no menu or menu item with id " + rid.dump());
  // The kind is checked when it is a string. If 7 is a submenu, [7, "Menu"] is refused; an unknown
  // name is refused as well, because nullopt equals no kind.
  if (kind.is_string() && kind_named(kind.get<std::string>()) != entry->kind)
    return std::unexpected("the resource " + rid.dump() + " is a " + std::string(menu_kind_name(entry->kind)) +
                           ", not a " + kind.get<std::string>());
  return entry;
}

// The entry of the call's own "rid" and "kind".
std::expected<Entry, std::string> self(const AppHandle& app, const Invocation& call) {
  auto rid = argument(call, "rid", Kind::number_unsigned);
  if (!rid) return std::unexpected(rid.error());
  auto kind = optional_argument(call, "kind", Kind::string);
  if (!kind) return std::unexpected(kind.error());
  // The number in front makes nlohmann build an array from these braces, the [rid, kind] form. A
  // list consisting solely of pairs led by strings would become an object.
  return entry_ref(app, call, "rid", nlohmann::json{*rid, *kind ? **kind : nlohmann::json()});
}

Entry add_entry(const AppHandle& app, MenuKind kind, std::string id) {
  auto entry = std::make_shared<MenuEntry>(kind, std::move(id));
  entry->rid = app.resources().add(entry);
  return entry;
}

std::expected<void, std::string> apply_options(const AppHandle& app, const Invocation& call, const Entry& target,
                                               const nlohmann::json& options, int depth);

// An item that `value` describes: [rid, kind] of an existing one, or the
// options of a new one.
std::expected<Entry, std::string> item_from(const AppHandle& app, const Invocation& call, const nlohmann::json& value,
                                            int depth) {
  if (!value.is_object() || value.contains("rid")) return entry_ref(app, call, "items", value);
  // depth counts levels of new items in one call. The first list starts at 1 and nested options
  // pass depth + 1, so items on level 32 are made and level 33 is refused.
  if (depth > kMaxDepth) return std::unexpected("menus nest too deeply");
  MenuKind kind = MenuKind::MenuItem;
  if (value.contains("item")) {
    // Of the platform's predefined items only the separator exists here.
    if (value["item"] != "Separator") return std::unexpected("unsupported predefined menu item " + value["item"].dump());
    kind = MenuKind::Separator;
  } else if (value.contains("items")) {
    // The order of these tests settles mixed options: with both items and icon the entry becomes a
    // submenu, and apply_options still sets its icon.
    kind = MenuKind::Submenu;
  } else if (value.contains("checked")) {
    kind = MenuKind::Check;
  } else if (value.contains("icon")) {
    kind = MenuKind::Icon;
  }
  const auto id = value.find("id");
  auto entry = add_entry(app, kind, id != value.end() && id->is_string() ? id->get<std::string>() : fresh_id());
  if (auto ok = apply_options(app, call, entry, value, depth + 1); !ok) {
    app.resources().close(entry->rid);
    return std::unexpected(ok.error());
  }
  return entry;
}

// Searches the tree under menu, itself included, by address. Beyond the depth limit it answers
// true, so that items_from refuses a tree too deep to check instead of letting it pass.
bool contains(const MenuEntry& menu, const MenuEntry& item, int depth = 0) {
  if (&menu == &item) return true;
  if (depth > kMaxDepth) return true;
  for (const auto& child : menu.items)
    if (contains(*child, item, depth + 1)) return true;
  return false;
}

// Items for `parent`, from a list of existing items and options of new ones.
// An item has one parent: one that is already in a menu is refused, as is
// the same item twice in the list. On success every item names `parent` as
// its parent; on failure the items that this call made are closed again.
std::expected<std::vector<Entry>, std::string> items_from(const AppHandle& app, const Invocation& call,
                                                          const Entry& parent, const nlohmann::json& list, int depth) {
  if (!list.is_array()) return std::unexpected(invalid_argument(call, "items", "expected a list of items"));
  std::vector<Entry> items;
  std::vector<Entry> made;
  // Closes the new entries from this list. Existing ones stay in the table, as they were there
  // before the call.
  auto fail = [&](std::string error) -> std::expected<std::vector<Entry>, std::string> {
    for (const auto& entry : made) app.resources().close(entry->rid);
    return std::unexpected(std::move(error));
  };
  for (const auto& value : list) {
    // Must match the first test in item_from; otherwise a failure would close an entry that
    // existed before.
    const bool existing = !value.is_object() || value.contains("rid");
    auto item = item_from(app, call, value, depth);
    if (!item) return fail(item.error());
    // Noted before the checks below, so that a refused new item is closed too. made keeps its own
    // pointer, which the later move out of item does not empty.
    if (!existing) made.push_back(*item);
    if ((*item)->kind == MenuKind::Menu) return fail("a menu cannot be an item of another menu");
    // A submenu inside itself would make every walk of the tree endless.
    if (contains(**item, *parent)) return fail("a submenu cannot hold itself");
    // The parent is set after the loop, so it cannot reveal a repeat within this list: for [[5,
    // "Check"], [5, "Check"]] the second 5 is found by the search in items. A parent that no
    // longer exists counts as none.
    if (!(*item)->parent.expired() || std::ranges::find(items, *item) != items.end())
      return fail("the menu item " + std::to_string((*item)->rid) +
                  " is already in a menu; remove it from there first");
    items.push_back(std::move(*item));
  }
  // Done once the whole list has passed, so a failure leaves the parents of existing items as they
  // were. parent is weak, so items do not keep their menu alive and no ownership cycle forms.
  for (const auto& item : items) item->parent = parent;
  return items;
}

// Writes fields in order and stops at the first error, leaving the earlier ones written; both
// callers then close the entry. Text, enabled, checked and accelerator values of the wrong JSON
// type are ignored, while an invalid accelerator, icon or item list is an error.
std::expected<void, std::string> apply_options(const AppHandle& app, const Invocation& call, const Entry& target,
                                               const nlohmann::json& options, int depth) {
  if (!options.is_object()) return {};
  MenuEntry& entry = *target;
  if (auto text = options.find("text"); text != options.end() && text->is_string()) entry.text = *text;
  if (auto enabled = options.find("enabled"); enabled != options.end() && enabled->is_boolean()) entry.enabled = *enabled;
  if (auto checked = options.find("checked"); checked != options.end() && checked->is_boolean()) entry.checked = *checked;
  if (auto accel = options.find("accelerator"); accel != options.end() && accel->is_string()) {
    if (!accelerator_valid(*accel)) return std::unexpected("invalid accelerator " + accel->dump());
    entry.accelerator = accel->get<std::string>();
  }
  if (auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
    auto image = image_argument(app, call, "icon", *icon);
    if (!image) return std::unexpected(image.error());
    entry.icon = *image;
  }
  if (auto items = options.find("items"); items != options.end() && entry.holds_items()) {
    auto list = items_from(app, call, target, *items, depth);
    if (!list) return std::unexpected(list.error());
    entry.items = std::move(*list);
  }
  return {};
}

// The item with `id` in the tree below `menu`.
Entry find(const MenuEntry& menu, const std::string& id, int depth = 0) {
  if (depth > kMaxDepth) return nullptr;
  for (const auto& item : menu.items) {
    // An item is tested before its own children, and those before its next sibling, so with
    // duplicate ids the first from top to bottom wins.
    if (item->id == id) return item;
    if (item->holds_items())
      if (auto found = find(*item, id, depth + 1)) return found;
  }
  return nullptr;
}

Result with_items(const AppHandle& app, const Invocation& call, std::string_view command) {
  auto menu = self(app, call);
  if (!menu) return std::unexpected(menu.error());
  if (!(*menu)->holds_items()) return std::unexpected("only menus and submenus hold items");
  auto& items = (*menu)->items;
  if (command == "items") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) list.push_back(describe(*item));
    return list;
  }
  if (command == "get") {
    auto id = argument(call, "id", Kind::string);
    if (!id) return std::unexpected(id.error());
    auto found = find(**menu, id->get<std::string>());
    return found ? describe(*found) : nlohmann::json(nullptr);
  }
  if (command == "remove") {
    auto value = argument(call, "item", Kind::array);
    if (!value) return std::unexpected(value.error());
    auto item = entry_ref(app, call, "item", *value);
    if (!item) return std::unexpected(item.error());
    // A removed item is free to go into another menu.
    if (std::erase(items, *item) > 0) (*item)->parent.reset();
    return nullptr;
  }
  if (command == "remove_at") {
    auto position = argument(call, "position", Kind::number_unsigned);
    if (!position) return std::unexpected(position.error());
    const auto at = position->get<std::size_t>();
    // A position past the end is answered with null, not an error.
    if (at >= items.size()) return nlohmann::json(nullptr);
    auto removed = items[at];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
    removed->parent.reset();
    return describe(*removed);
  }
  // append, prepend, insert: "items" is one item or a list of them.
  const nlohmann::json* args = call.payload.json();
  if (!args || !args->is_object() || !args->contains("items"))
    return std::unexpected(invalid_argument(call, "items", "missing required key items"));
  nlohmann::json list = args->at("items");
  // Tells one item from a list. [7, "Check"] starts with a number and ends with a string, so it is
  // a single reference and gets wrapped; [[7, "Check"], [8, "Icon"]] also has two elements but
  // starts with an array and stays a list. An options object is wrapped as well.
  if (!list.is_array() || (list.size() == 2 && list[0].is_number() && list[1].is_string())) list = nlohmann::json::array({list});
  auto added = items_from(app, call, *menu, list, 1);
  if (!added) return std::unexpected(added.error());
  std::size_t at = command == "append" ? items.size() : 0;
  if (command == "insert") {
    auto position = argument(call, "position", Kind::number_unsigned);
    if (!position) return std::unexpected(position.error());
    // A position beyond the end is brought back to it: 9 in a menu of 3 items becomes 3, which
    // appends.
    at = std::min(position->get<std::size_t>(), items.size());
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), added->begin(), added->end());
  return nullptr;
}

Result property(const AppHandle& app, const Invocation& call, std::string_view command) {
  auto entry = self(app, call);
  if (!entry) return std::unexpected(entry.error());
  MenuEntry& e = **entry;
  if (command == "text") return e.text;
  if (command == "is_enabled") return e.enabled;
  if (command == "is_checked") return e.checked;
  if (command == "set_text") {
    auto text = argument(call, "text", Kind::string);
    if (!text) return std::unexpected(text.error());
    e.text = *text;
  } else if (command == "set_enabled") {
    auto on = argument(call, "enabled", Kind::boolean);
    if (!on) return std::unexpected(on.error());
    e.enabled = *on;
  } else if (command == "set_checked") {
    auto on = argument(call, "checked", Kind::boolean);
    if (!on) return std::unexpected(on.error());
    e.checked = *on;
  } else if (command == "set_accelerator") {
    auto accel = optional_argument(call, "accelerator", Kind::string);
    if (!accel) return std::unexpected(accel.error());
    if (*accel && !accelerator_valid(**accel)) return std::unexpected("invalid accelerator " + (*accel)->dump());
    // A missing accelerator clears the old one; an invalid one has returned above without touching
    // it.
    e.accelerator = *accel ? std::optional<std::string>((*accel)->get<std::string>()) : std::nullopt;
  } else if (command == "set_icon") {
    const nlohmann::json* args = call.payload.json();
    const nlohmann::json icon = args && args->is_object() ? args->value("icon", nlohmann::json()) : nlohmann::json();
    if (icon.is_null()) {
      e.icon = nullptr;
    } else {
      auto image = image_argument(app, call, "icon", icon);
      if (!image) return std::unexpected(image.error());
      e.icon = *image;
    }
  }
  return nullptr;
}

// When forced is set, as for create_default, the kind argument is not read.
Result make(const AppHandle& app, const Invocation& call, std::optional<MenuKind> forced) {
  MenuKind kind = MenuKind::Menu;
  if (!forced) {
    auto name = argument(call, "kind", Kind::string);
    if (!name) return std::unexpected(name.error());
    auto named = kind_named(*name);
    if (!named) return std::unexpected(invalid_argument(call, "kind", "unknown variant `" + name->get<std::string>() + "`"));
    kind = *named;
  } else {
    kind = *forced;
  }
  auto options = optional_argument(call, "options", Kind::object);
  if (!options) return std::unexpected(options.error());
  const nlohmann::json opts = *options ? **options : nlohmann::json::object();
  // A missing item counts as Separator, so inside this branch the key is sure to exist. That
  // matters because operator[] on a const object must not be used with an absent key.
  if (kind == MenuKind::Separator && opts.value("item", nlohmann::json("Separator")) != "Separator")
    return std::unexpected("unsupported predefined menu item " + opts["item"].dump());
  const auto id = opts.find("id");
  auto entry = add_entry(app, kind, id != opts.end() && id->is_string() ? id->get<std::string>() : fresh_id());
  if (auto ok = apply_options(app, call, entry, opts, 1); !ok) {
    app.resources().close(entry->rid);
    return std::unexpected(ok.error());
  }
  return nlohmann::json{entry->rid, entry->id};
}

Result popup(const AppHandle& app, const Invocation& call) {
  auto menu = self(app, call);
  if (!menu) return std::unexpected(menu.error());
  if (!(*menu)->holds_items()) return std::unexpected("only menus and submenus pop up");
  auto label = optional_argument(call, "window", Kind::string);
  if (!label) return std::unexpected(label.error());
  auto window = app.get_window(*label ? (*label)->get<std::string>() : call.window_label);
  if (!window) return std::unexpected("window not found");
  std::optional<PhysicalPosition> at;
  auto position = optional_argument(call, "at", Kind::object);
  if (!position) return std::unexpected(position.error());
  if (*position) {
    const auto& p = **position;
    // Converting a double outside the int32 range is undefined, so the size is checked first; one
    // million fits easily. Fractions are cut off: 10.7 becomes 10.
    if (!p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number() ||
        std::abs(p["x"].get<double>()) > 1e6 || std::abs(p["y"].get<double>()) > 1e6)
      return std::unexpected(invalid_argument(call, "at", "expected numbers x and y"));
    at = PhysicalPosition{p["x"].get<std::int32_t>(), p["y"].get<std::int32_t>()};
  }
  auto shown = popup_menu(app, *window, *menu, at);
  if (!shown) return std::unexpected(shown.error());
  return nullptr;
}

Result window_menu(const AppHandle& app, const Invocation& call) {
  auto menu = self(app, call);
  if (!menu) return std::unexpected(menu.error());
  if ((*menu)->kind != MenuKind::Menu) return std::unexpected("only a menu can be a window's menu bar");
  auto label = optional_argument(call, "window", Kind::string);
  if (!label) return std::unexpected(label.error());
  auto window = app.get_window(*label ? (*label)->get<std::string>() : call.window_label);
  if (!window) return std::unexpected("window not found");
  // Going through set_own_window_menu, rather than set_window_menu, marks the window so that later
  // application menus pass it by.
  auto shown = set_own_window_menu(app, *window, *menu);
  if (!shown) return std::unexpected(shown.error());
  return nullptr;
}

// On this platform the application's menu is the menu bar of every window
// that has none of its own.
Result app_menu(const AppHandle& app, const Invocation& call) {
  auto menu = self(app, call);
  if (!menu) return std::unexpected(menu.error());
  if ((*menu)->kind != MenuKind::Menu) return std::unexpected("only a menu can be the application's menu");
  set_app_menu(app, *menu);
  return nullptr;
}

void run(const AppHandle& app, const std::string& command, Invocation& call) {
  if (command == "new") return answer(call, make(app, call, std::nullopt));
  // A fresh, empty menu bar: GTK applications bring no standard menu.
  if (command == "create_default") return answer(call, make(app, call, MenuKind::Menu));
  if (command == "set_as_app_menu") return answer(call, app_menu(app, call));
  if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp")
    return answer(call, nullptr);
  if (command == "popup") return answer(call, popup(app, call));
  if (command == "set_as_window_menu") return answer(call, window_menu(app, call));
  Result result = std::unexpected(std::string());
  if (command == "append" || command == "prepend" || command == "insert" || command == "remove" ||
      command == "remove_at" || command == "items" || command == "get") {
    result = with_items(app, call, command);
  } else {
    result = property(app, call, command);
  }
  // Listeners run before the answer, so they have finished when the page hears of success. Reading
  // commands and failed calls are left out; a new command that just reads must be added to this
  // test, or it will count as a change.
  if (result && command != "items" && command != "get" && command != "text" && !command.starts_with("is_"))
    notify_menus_changed();
  answer(call, result);
}

}  // namespace

// Unknown names return false at once, with no change of thread. run sends names it does not know
// to property, which answers null for them, so a new command needs both an entry here and a branch
// behind it.
bool menu_command(const AppHandle& app, std::string_view command, Invocation& call) {
  static constexpr std::string_view kCommands[] = {
      "new",           "append",          "prepend",         "insert",
      "remove",        "remove_at",       "items",           "get",
      "popup",         "create_default",  "set_as_app_menu", "set_as_window_menu",
      "text",          "set_text",        "is_enabled",      "set_enabled",
      "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
      "is_checked",    "set_checked",     "set_icon",
  };
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  // name is a copy because command is a view that need not outlive this call when the lambda runs
  // later.
  on_main_thread(app, call, [app, name = std::string(command)](Invocation& call) {
    run(app, name, call);
  });
  return true;
}

}  // namespace core
}  // namespace qv::framework
