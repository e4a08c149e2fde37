// Tray icons in the notification area (Shell_NotifyIconW). Each icon has a
// hidden top-level window of its own: it hears the icon's input, and as a
// top-level window also "TaskbarCreated", after which a restarted shell
// needs the icon again. The icon's menu is built from the model each time
// it is shown, so it is never stale.

#include "framework/win32/win32_tray.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "framework/app_core.hpp"
#include "framework/win32/win32_graphics.hpp"
#include "framework/win32/win32_menu.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::framework {
namespace {

constexpr wchar_t kClassName[] = L"QuorvelTrayIcon";
constexpr UINT kIconId = 1;

UINT taskbar_created_message() {
  static const UINT kMessage = RegisterWindowMessageW(L"TaskbarCreated");
  return kMessage;
}

class Win32TrayIcon final : public TrayIcon, public std::enable_shared_from_this<Win32TrayIcon> {
 public:
  Win32TrayIcon(const AppHandle& app, std::string id) : TrayIcon(std::move(id)), app_(app.weak_core()) {}
  ~Win32TrayIcon() override { stop(); }

  std::expected<void, std::string> start();
  HWND window() const { return window_; }

  void set_icon(std::shared_ptr<Image> icon) override {
    icon_ = std::move(icon);
    HICON old = hicon_;
    hicon_ = icon_ ? win32::icon_from_rgba(icon_->rgba(), icon_->width(), icon_->height()) : nullptr;
    update(NIF_ICON);
    if (old) DestroyIcon(old);
  }
  void set_menu(std::shared_ptr<MenuEntry> menu) override { menu_ = std::move(menu); }
  void set_tooltip(std::string tooltip) override {
    tooltip_ = platform::win32::widen(tooltip);
    update(NIF_TIP | NIF_SHOWTIP);
  }
  // The notification area shows no title; the tooltip is what it shows.
  void set_title(std::string title) override { title_ = std::move(title); }
  void set_visible(bool visible) override {
    visible_ = visible;
    update(NIF_STATE);
  }
  void set_menu_on_left_click(bool on) override { menu_on_left_click_ = on; }
  void on_close() override { stop(); }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  NOTIFYICONDATAW data(UINT flags) const;
  bool add();
  void update(UINT flags);
  void stop();
  void input(UINT event, POINT at);
  void clicked(const char* button, POINT at);
  void show_menu(POINT at);

  std::weak_ptr<AppCore> app_;
  HWND window_ = nullptr;
  bool added_ = false;
  HICON hicon_ = nullptr;
  std::shared_ptr<Image> icon_;
  std::shared_ptr<MenuEntry> menu_;
  std::string title_;
  std::wstring tooltip_;
  bool visible_ = true;
  bool menu_on_left_click_ = true;
};

NOTIFYICONDATAW Win32TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = window_;
  nid.uID = kIconId;
  nid.uFlags = flags;
  nid.uCallbackMessage = win32::kTrayCallbackMessage;
  nid.hIcon = hicon_;
  // The tip is cut to what the shell keeps, never in the middle of a
  // surrogate pair.
  std::size_t length = std::min(tooltip_.size(), std::size(nid.szTip) - 1);
  if (length > 0 && length < tooltip_.size() && IS_HIGH_SURROGATE(tooltip_[length - 1])) --length;
  std::copy_n(tooltip_.data(), length, nid.szTip);
  nid.dwState = visible_ ? 0 : NIS_HIDDEN;
  nid.dwStateMask = NIS_HIDDEN;
  return nid;
}

bool Win32TrayIcon::add() {
  NOTIFYICONDATAW nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP | NIF_STATE);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  nid.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &nid);
  added_ = true;
  return true;
}

void Win32TrayIcon::update(UINT flags) {
  if (!added_) return;
  NOTIFYICONDATAW nid = data(flags);
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

std::expected<void, std::string> Win32TrayIcon::start() {
  static const ATOM kClass = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Win32TrayIcon::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  taskbar_created_message();
  if (kClass != 0)
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!window_) return std::unexpected("failed to create the tray icon: " + platform::win32::last_error_text());
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (!add()) {
    const std::string why = platform::win32::last_error_text();
    stop();
    return std::unexpected("failed to add the tray icon to the notification area: " + why);
  }
  return {};
}

void Win32TrayIcon::stop() {
  if (added_) {
    NOTIFYICONDATAW nid = data(0);
    Shell_NotifyIconW(NIM_DELETE, &nid);
    added_ = false;
  }
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (hicon_) DestroyIcon(hicon_), hicon_ = nullptr;
}

LRESULT CALLBACK Win32TrayIcon::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && message == win32::kTrayCallbackMessage) {
    // A listener of the click may close the icon: it lives until the input
    // has been handled.
    auto keep = self->shared_from_this();
    if (HIWORD(lparam) == kIconId) self->input(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
    return 0;
  }
  if (self && message == taskbar_created_message() && message != 0) {
    // The shell started again (after a crash, say) with an empty area.
    self->added_ = false;
    self->add();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32TrayIcon::input(UINT event, POINT at) {
  switch (event) {
    case WM_LBUTTONUP:
      // With a menu on left click, the click opens the menu instead of
      // being reported, as a desktop's tray does for an item that is a menu.
      if (menu_ && menu_on_left_click_) {
        show_menu(at);
      } else {
        clicked("Left", at);
      }
      break;
    case WM_MBUTTONUP:
      clicked("Middle", at);
      break;
    case WM_CONTEXTMENU:
      clicked("Right", at);
      if (menu_) show_menu(at);
      break;
    default:
      break;
  }
}

void Win32TrayIcon::clicked(const char* button, POINT at) {
  auto core = app_.lock();
  if (!core) return;
  AppHandle(core).emit(kTrayIconEvent, nlohmann::json{{"id", id()},
                                                      {"type", "Click"},
                                                      {"button", button},
                                                      {"position", {{"x", at.x}, {"y", at.y}}}});
}

void Win32TrayIcon::show_menu(POINT at) {
  auto core = app_.lock();
  if (!core || !menu_) return;
  // The model may change while the menu is open (a click's listener can
  // replace it): the native menu holds what it needs itself.
  auto native = win32::NativeMenu::build(*menu_, false);
  if (native) native->track(AppHandle(core), window_, at);
}

}  // namespace

namespace win32 {

NativeTray native_tray(const TrayIcon& icon) {
  const auto* tray = dynamic_cast<const Win32TrayIcon*>(&icon);
  if (!tray) return {};
  return {tray->window(), kIconId};
}

}  // namespace win32

std::expected<std::shared_ptr<TrayIcon>, std::string> make_tray_icon(const AppHandle& app, std::string id) {
  auto icon = std::make_shared<Win32TrayIcon>(app, std::move(id));
  if (auto started = icon->start(); !started) return std::unexpected(started.error());
  return icon;
}

}  // namespace qv::framework
