#pragma once
// Menus of the model (framework/menu.hpp) as native menus: the menu bar,
// context menus and tray menus are built afresh from the model each time,
// so the model stays the one truth.

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/menu.hpp"

namespace qv::framework::win32 {

// A native menu with the model's items behind its command ids. It owns the
// menu (until a window takes it as its bar) and the items' bitmaps.
class NativeMenu {
 public:
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;
  ~NativeMenu();

  // A menu bar (`bar`) or a popup menu of the model's items.
  static std::unique_ptr<NativeMenu> build(const MenuEntry& model, bool bar);

  HMENU handle() const { return menu_; }
  // While a window holds the menu as its bar, the window destroys it.
  void owned_by_window(bool owned) { window_owns_ = owned; }
  // Handles a click on the item with the command id: a check item flips, and
  // the pages hear of the click. False when the id is none of this menu's.
  bool clicked(const AppHandle& app, UINT id);
  // Shows the menu at the screen point for `owner` and handles the chosen
  // item. Returns once the menu has closed.
  void track(const AppHandle& app, HWND owner, POINT at);

 private:
  NativeMenu() = default;
  void fill(HMENU menu, const MenuEntry& model, int depth);

  HMENU menu_ = nullptr;
  bool window_owns_ = false;
  std::map<UINT, std::weak_ptr<MenuEntry>> commands_;
  std::vector<HBITMAP> bitmaps_;
  UINT next_id_ = 1;
};

// "CmdOrCtrl+Shift+Q" as Windows writes it in a menu: "Ctrl+Shift+Q"; none
// when the text is no accelerator this backend understands.
std::optional<std::wstring> accelerator_text(const std::string& accelerator);

}  // namespace qv::framework::win32
