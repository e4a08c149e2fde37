// Menus of the model as Win32 menus (HMENU): the window's menu bar, context
// menus popped up in a window, and the menus of the window backend's
// `popup_menu` and `set_window_menu`.

#include "framework/win32/win32_menu.hpp"

#include <cctype>
#include <cmath>
#include <utility>

#include "framework/app_core.hpp"
#include "framework/win32/win32_graphics.hpp"
#include "framework/win32/win32_window.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::framework::win32 {
namespace {

// Bounds the recursion of fill, which would not end for a submenu that contains itself. A submenu
// one level past the limit is still created, but stays empty.
constexpr int kMaxDepth = 32;
// Command ids are 16 bits wide in WM_COMMAND; 0 means "nothing chosen".
constexpr UINT kLastCommandId = 0xFFFF;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Splits the text at each plus sign, reads every part but the last as a modifier and the last as
// the key, ignoring case. One unknown part rejects the whole text. Modifiers keep the order they
// were written in, so "shift+ctrl+f5" becomes "Shift+Ctrl+F5".
std::optional<std::wstring> accelerator_text(const std::string& accelerator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    const auto plus = accelerator.find('+', start);
    parts.push_back(accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // Empty text and a trailing plus sign both leave an empty last part. The plus key itself
  // therefore has to be spelled "plus": "Ctrl++" is rejected.
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  std::wstring out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
      out += L"Ctrl+";
    } else if (m == "shift") {
      out += L"Shift+";
    } else if (m == "alt" || m == "option") {
      out += L"Alt+";
    } else if (m == "super" || m == "cmd" || m == "command" || m == "meta") {
      out += L"Win+";
    } else {
      return std::nullopt;
    }
  }
  static const std::pair<std::string_view, std::wstring_view> kKeys[] = {
      {"plus", L"+"},          {"space", L"Space"},       {"tab", L"Tab"},      {"enter", L"Enter"},
      {"return", L"Enter"},    {"esc", L"Esc"},           {"escape", L"Esc"},   {"backspace", L"Backspace"},
      {"delete", L"Del"},      {"insert", L"Ins"},        {"home", L"Home"},    {"end", L"End"},
      {"pageup", L"PgUp"},     {"pagedown", L"PgDn"},     {"up", L"Up"},        {"down", L"Down"},
      {"left", L"Left"},       {"right", L"Right"},
  };
  const std::string key = lower(parts.back());
  for (const auto& [name, text] : kKeys)
    if (key == name) return out + std::wstring(text);
  // A lone "f" is taken here as a letter, before the function keys are tried.
  if (key.size() == 1 && std::isgraph(static_cast<unsigned char>(key[0])))
    return out + static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(key[0])));
  // At most two digits can follow the "f", so the number cannot overflow. "f12" goes 1, then 12;
  // "f0" and "f25" fall through to none.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return std::nullopt;
      number = number * 10 + (key[i] - '0');
    }
    if (number >= 1 && number <= 24) return out + L"F" + std::to_wstring(number);
  }
  return std::nullopt;
}

// DestroyMenu takes the submenus along but not the item bitmaps, so those are deleted here even
// when a window owns the menu. The object must therefore outlive the window's use of the bar.
NativeMenu::~NativeMenu() {
  if (menu_ && !window_owns_) DestroyMenu(menu_);
  for (HBITMAP bitmap : bitmaps_) DeleteObject(bitmap);
}

// Null means the top-level menu could not be created; failures on single items are not reported.
std::unique_ptr<NativeMenu> NativeMenu::build(const MenuEntry& model, bool bar) {
  std::unique_ptr<NativeMenu> native(new NativeMenu);
  native->menu_ = bar ? CreateMenu() : CreatePopupMenu();
  if (!native->menu_) return nullptr;
  native->fill(native->menu_, model, 0);
  return native;
}

// Appends the model's items in order and recurses into submenus. One counter numbers the whole
// tree, so a single lookup finds an item at any depth: A, a submenu of B and C, then D get A=1,
// B=2, C=3, D=4. The submenu item itself gets no id.
void NativeMenu::fill(HMENU menu, const MenuEntry& model, int depth) {
  if (depth > kMaxDepth) return;
  for (const auto& entry : model.items) {
    if (entry->kind == MenuKind::Separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    std::wstring text = platform::win32::widen(entry->text);
    if (entry->accelerator) {
      // The tab moves the shortcut into the menu's right-hand column. An accelerator that is not
      // understood is left out, and the item still appears.
      if (auto shown = accelerator_text(*entry->accelerator)) text += L"\t" + *shown;
    }
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_FTYPE;
    item.fType = MFT_STRING;
    // Points into the local text, which has to stay alive and unchanged until InsertMenuItemW has
    // run.
    item.dwTypeData = text.data();
    item.fState = (entry->enabled ? MFS_ENABLED : MFS_DISABLED) |
                  (entry->kind == MenuKind::Check && entry->checked ? MFS_CHECKED : 0);
    if (entry->kind == MenuKind::Submenu) {
      HMENU submenu = CreatePopupMenu();
      fill(submenu, *entry, depth + 1);
      item.fMask |= MIIM_SUBMENU;
      item.hSubMenu = submenu;
    } else if (next_id_ <= kLastCommandId) {
      // Once the ids run out, further items keep id 0: they are shown, but choosing one does
      // nothing. The map holds weak references, so a native menu does not keep model entries
      // alive.
      item.wID = next_id_++;
      commands_.emplace(item.wID, entry);
    }
    if (entry->kind == MenuKind::Icon && entry->icon) {
      const int side = GetSystemMetrics(SM_CXSMICON);
      if (HBITMAP bitmap = menu_bitmap_from_rgba(entry->icon->rgba(), entry->icon->width(), entry->icon->height(), side)) {
        // The menu item only refers to the bitmap, so the handle is kept for the destructor. If
        // the conversion fails, the item appears without a picture.
        bitmaps_.push_back(bitmap);
        item.fMask |= MIIM_BITMAP;
        item.hbmpItem = bitmap;
      }
    }
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item);
  }
}

bool NativeMenu::clicked(const AppHandle& app, UINT id) {
  auto it = commands_.find(id);
  if (it == commands_.end()) return false;
  auto entry = it->second.lock();
  // The model may have changed since the menu was built. A click on an entry now gone or disabled
  // counts as handled, but no event goes out.
  if (!entry || !entry->enabled) return true;
  if (entry->kind == MenuKind::Check) {
    // The model flips first and the native mark follows it, both before the click is emitted, so a
    // listener already finds the new state.
    entry->checked = !entry->checked;
    // By command, the search also covers submenus, so the top-level handle is enough.
    CheckMenuItem(menu_, id, MF_BYCOMMAND | (entry->checked ? MF_CHECKED : MF_UNCHECKED));
    notify_menus_changed();
  }
  emit_menu_click(app, *entry);
  return true;
}

void NativeMenu::track(const AppHandle& app, HWND owner, POINT at) {
  // The owner must be the foreground window, or the menu stays open when
  // the user clicks elsewhere; the empty message afterwards lets it close
  // properly (both as the system's documentation asks for tray menus).
  SetForegroundWindow(owner);
  // TPM_RETURNCMD makes the call return the chosen id instead of sending the owner WM_COMMAND, so
  // the click is handled right here.
  const UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN;
  const auto chosen = static_cast<UINT>(TrackPopupMenuEx(menu_, flags, at.x, at.y, owner, nullptr));
  PostMessageW(owner, WM_NULL, 0, 0);
  if (chosen != 0) clicked(app, chosen);
}

}  // namespace qv::framework::win32

namespace qv::framework {

// Valid means exactly that the menu can display it, so the check and the shown text cannot
// disagree.
bool accelerator_valid(const std::string& accelerator) { return win32::accelerator_text(accelerator).has_value(); }

// Blocks until the menu closes, and succeeds even when the user dismisses it without a choice. The
// native menu is local and is destroyed on return.
std::expected<void, std::string> popup_menu(const AppHandle& app, Window& window,
                                            const std::shared_ptr<MenuEntry>& menu,
                                            std::optional<PhysicalPosition> at) {
  HWND hwnd = native_window(window);
  if (!hwnd || !IsWindowVisible(hwnd)) return std::unexpected("the window is not shown");
  auto native = win32::NativeMenu::build(*menu, false);
  if (!native) return std::unexpected("failed to create the menu: " + platform::win32::last_error_text());
  POINT point{};
  if (at) {
    // The place is inside the content area, which is the client area here.
    const PhysicalPosition offset = window.webview_position();
    // With a place of (10, 20) and an offset of (0, 30), the client point is (10, 50), which is
    // then converted to screen coordinates for track.
    point = {at->x + offset.x, at->y + offset.y};
    ClientToScreen(hwnd, &point);
  } else {
    // The cursor is already in screen coordinates, so nothing is converted.
    GetCursorPos(&point);
  }
  native->track(app, hwnd, point);
  return {};
}

// Builds the complete bar before touching the window, so a failed build leaves the window's menu
// as it was. Ownership of the native menu then passes to the window implementation.
std::expected<void, std::string> set_window_menu(const AppHandle&, Window& window,
                                                 const std::shared_ptr<MenuEntry>& menu) {
  auto* impl = dynamic_cast<Win32WindowImpl*>(&window);
  if (!impl || !impl->hwnd()) return std::unexpected("the window is closed");
  auto native = win32::NativeMenu::build(*menu, true);
  if (!native) return std::unexpected("failed to create the menu: " + platform::win32::last_error_text());
  impl->set_menu_bar(std::move(native));
  return {};
}

}  // namespace qv::framework
