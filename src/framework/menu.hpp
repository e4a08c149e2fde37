#pragma once
// Menus as pages build them: a tree of entries (menus, submenus, plain,
// check and icon items, separators) that pages hold by id. The tree is the
// toolkit-free model; the backend turns it into native menus when one is
// popped up or shown by a tray icon, and a click on an item is announced to
// the pages as the event "menu-event" with the item's id as payload.
//
// The model is used on the main thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/image.hpp"
#include "framework/resources.hpp"
#include "framework/window.hpp"

namespace qv::framework {

// The event that reaches the pages when a menu item is clicked.
inline constexpr std::string_view kMenuEvent = "menu-event";

enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon, Separator };

class MenuEntry final : public Resource {
 public:
  MenuEntry(MenuKind kind, std::string id) : kind(kind), id(std::move(id)) {}

  // Menus and submenus hold items; the others do not.
  bool holds_items() const { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }

  const MenuKind kind;
  const std::string id;
  // The id under which the resource table holds this entry.
  ResourceId rid = 0;
  std::string text;
  bool enabled = true;
  bool checked = false;
  // As pages write it: "CmdOrCtrl+Shift+Q".
  std::optional<std::string> accelerator;
  std::shared_ptr<Image> icon;
  std::vector<std::shared_ptr<MenuEntry>> items;
  // The menu or submenu that holds this entry. An entry has at most one: a
  // tree in which one submenu hung in many places would grow without bound
  // each time it is turned into native menus.
  std::weak_ptr<MenuEntry> parent;
};

// The name of a kind as pages write it ("Menu", "Submenu", "MenuItem",
// "Check", "Icon", "Predefined" for the separator).
std::string_view menu_kind_name(MenuKind kind);

// Called on the main thread after any change of any menu, so that native
// menus on show (a tray icon's) can refresh themselves.
void notify_menus_changed();
// Adds a listener of menu changes; the returned number removes it.
std::uint64_t on_menus_changed(std::function<void()> listener);
void remove_menus_changed_listener(std::uint64_t id);

// Announces a click on the item to the pages.
void emit_menu_click(const AppHandle& app, const MenuEntry& item);

// Shows the menu as a context menu of the window, at `at` (physical pixels
// inside the window's content area) or, without it, at the pointer. Main
// thread; implemented by the window backend.
std::expected<void, std::string> popup_menu(const AppHandle& app, Window& window,
                                            const std::shared_ptr<MenuEntry>& menu,
                                            std::optional<PhysicalPosition> at);

// Shows the menu as the window's menu bar, above its web view, replacing an
// earlier one. Main thread; implemented by the window backend.
std::expected<void, std::string> set_window_menu(const AppHandle& app, Window& window,
                                                 const std::shared_ptr<MenuEntry>& menu);

// Makes `menu` the application's menu: every window without a menu of its
// own shows it as its menu bar, and so does every window created later.
// Main thread.
void set_app_menu(const AppHandle& app, const std::shared_ptr<MenuEntry>& menu);

// Gives `window` a menu bar of its own, which the application's menu no
// longer replaces. Main thread.
std::expected<void, std::string> set_own_window_menu(const AppHandle& app, Window& window,
                                                     const std::shared_ptr<MenuEntry>& menu);

// Shows the application's menu, if there is one, in a window that has just
// been created. Main thread; called before the window is first shown.
void show_app_menu(const AppHandle& app, Window& window);

// Whether the backend understands an accelerator text such as
// "CmdOrCtrl+Shift+Q".
bool accelerator_valid(const std::string& accelerator);

}  // namespace qv::framework
