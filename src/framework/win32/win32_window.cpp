/*
 * Drives a top-level Win32 window for the framework. Requests go through act, which runs them on
 * the event loop's thread, at once or queued; the messages Windows sends in answer reach handle,
 * which copies the new state into mutex-guarded members and emits window events. The query methods
 * mostly read those copies, so other threads need not touch the native handle. A window is set up
 * in the order construct, create, set_content, show_first, and it ends through WM_DESTROY and then
 * WM_NCDESTROY. The mutex is not recursive, and many Win32 calls re-enter handle before they
 * return, so such calls and event handlers run with the mutex released.
 */
#include "framework/win32/win32_window.hpp"

#include <cmath>

#include "framework/app_core.hpp"
#include "framework/desktop.hpp"
#include "framework/menu.hpp"
#include "framework/win32/win32_graphics.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::framework {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The class name is shared by window_class, which registers it, and create, which makes windows of
// it; the two must agree.
constexpr wchar_t kClassName[] = L"QuorvelWindow";

// The frame styles of a decorated and of an undecorated window; the
// undecorated one keeps its minimise and maximise abilities, not their
// buttons.
constexpr DWORD kFrameStyles = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Builds the style bits for create and set_decorations. A decorated window that is not resizable
// gets a caption and system menu but neither WS_THICKFRAME nor a maximise box, so its border
// cannot be dragged. WS_CLIPCHILDREN keeps the window's own painting from drawing over child
// windows in the client area.
DWORD window_style(bool decorated, bool resizable) {
  DWORD style = WS_CLIPCHILDREN | WS_MINIMIZEBOX;
  if (decorated) {
    style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  } else {
    style |= WS_POPUP;
    if (resizable) style |= WS_MAXIMIZEBOX;
  }
  return style;
}

// Registers the window class on the first call and returns the kept atom afterwards, since a class
// name can be registered once per module. A zero atom means that registration failed, which create
// turns into an error.
ATOM window_class() {
  static const ATOM kClass = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it is known
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows reads a small value here as a system colour index plus one, not as a real brush
    // handle; hence the + 1.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // The executable's icon group is every window's icon until a window is
    // given its own.
    wc.hIcon = win32::executable_icon(GetSystemMetrics(SM_CXICON));
    wc.hIconSm = win32::executable_icon(GetSystemMetrics(SM_CXSMICON));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  return kClass;
}

// GetDpiForWindow gives 0 for an invalid handle, so a null or dead window falls back to the system
// DPI and callers never get 0 from a failed lookup.
UINT window_dpi(HWND hwnd) {
  const UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : GetDpiForSystem();
}

// The outer rectangle of a window whose client area has the size.
RECT outer_for_client(HWND hwnd, std::uint32_t width, std::uint32_t height) {
  RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  // The rectangle grows outwards from the client area, so left and top usually turn negative and
  // callers must use the differences. With an 8 pixel border and 31 pixels on top, an 800 x 600
  // client gives {-8, -31, 808, 608}, an outer size of 816 x 639. The styles and the menu are read
  // from the window, so a style change must be applied before this is called.
  AdjustWindowRectExForDpi(&rect, style, GetMenu(hwnd) != nullptr, ex_style, window_dpi(hwnd));
  return rect;
}

// Maps a direction to the frame part that a user would have pressed. The return after the switch
// covers a value outside the enumerators, which a cast could produce.
LRESULT hit_test_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::East: return HTRIGHT;
    case ResizeDirection::North: return HTTOP;
    case ResizeDirection::NorthEast: return HTTOPRIGHT;
    case ResizeDirection::NorthWest: return HTTOPLEFT;
    case ResizeDirection::South: return HTBOTTOM;
    case ResizeDirection::SouthEast: return HTBOTTOMRIGHT;
    case ResizeDirection::SouthWest: return HTBOTTOMLEFT;
    case ResizeDirection::West: return HTLEFT;
  }
  return HTBOTTOMRIGHT;
}

// Whether the primary mouse button is held now: a drag starts only then (a
// drag without a held button would keep the pointer captured).
bool primary_button_held() {
  // GetAsyncKeyState reports the physical buttons, so with swapped buttons the primary one is the
  // right. The high bit tells that the key is down now.
  const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// Starts the system's move or resize loop as a press on the frame would.
void begin_frame_drag(HWND hwnd, WPARAM hit) {
  POINT cursor{};
  GetCursorPos(&cursor);
  // A child such as the web view may hold the mouse capture from the press that led here; it must
  // let go before the system's loop can take the pointer.
  ReleaseCapture();
  // Posted, not sent: the system's move or resize loop runs until the button is released, and a
  // direct call would keep the caller waiting that long. The position is in screen coordinates, as
  // non-client mouse messages expect.
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(cursor.x, cursor.y));
}

// Keeps the factory in a function-local static, built on first use, so that setting it during
// another file's static initialisation works too. Access after that is not locked.
WindowContentFactory& content_factory() {
  static WindowContentFactory factory;
  return factory;
}

}  // namespace

void set_window_content_factory(WindowContentFactory factory) { content_factory() = std::move(factory); }
const WindowContentFactory& window_content_factory() { return content_factory(); }

namespace win32 {

void prepare_process_for_windows() {
  // The static's initialiser runs once even when several threads arrive together; later calls do
  // nothing. DPI awareness has to be settled before the process makes its first window.
  static const bool kDone = [] {
    // Each window follows the scale of the monitor it is on; on systems
    // without per-monitor awareness v2, the older per-monitor mode.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
      SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    return true;
  }();
  (void)kDone;
}

double window_scale(HWND hwnd) { return scale_of_dpi(window_dpi(hwnd)); }

}  // namespace win32

// Makes no native window yet. The object must be owned by a shared_ptr before it is used further,
// since act and handle_destroyed call shared_from_this.
Win32WindowImpl::Win32WindowImpl(std::weak_ptr<AppCore> core, std::string label, std::string token)
    : core_(std::move(core)), label_(std::move(label)), token_(std::move(token)) {}

// Frees just the icon made for this window. The class icons are shared by all windows of the class
// and stay.
Win32WindowImpl::~Win32WindowImpl() {
  if (own_icon_) DestroyIcon(own_icon_);
}

std::expected<void, std::string> Win32WindowImpl::create(const WindowOptions& options, const std::wstring& title) {
  if (window_class() == 0) return std::unexpected("failed to create the window: " + platform::win32::last_error_text());
  const DWORD style = window_style(options.decorations, options.resizable);
  HWND hwnd = CreateWindowExW(0, kClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return std::unexpected("failed to create the window: " + platform::win32::last_error_text());
  // hwnd_ and the user data are set before the window procedure is swapped: from the swap on,
  // window_proc looks up this object in the user data, and handle works on hwnd_.
  hwnd_ = hwnd;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32WindowImpl::window_proc));
  {
    std::lock_guard lock(mutex_);
    alive_ = true;
    resizable_ = options.resizable;
    scale_ = win32::window_scale(hwnd);
  }
  // Without an icon group in the executable, the application's own icon.
  if (!GetClassLongPtrW(hwnd, GCLP_HICON)) {
    auto core = core_.lock();
    // The pointer reaches into the core, so the local shared_ptr must stay in scope while the icon
    // is read.
    const Icon* icon = core ? &core->context.default_icon : nullptr;
    // An icon is used only if its pixel data matches its size, four bytes per pixel: 32 x 32 needs
    // exactly 4096 bytes. Widening to size_t comes first so that the product is not computed in 32
    // bits.
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
      // WM_SETICON does not pass ownership to the window, so the handle is kept in own_icon_ for
      // set_icon or the destructor to destroy.
      own_icon_ = win32::icon_from_rgba(icon->rgba, icon->width, icon->height);
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(own_icon_));
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(own_icon_));
    }
  }
  // The options give the content's size in logical pixels: the monitor the
  // window landed on decides the physical size.
  const double scale = win32::window_scale(hwnd);
  // At 150 % scale a logical width of 800 becomes 1200 physical pixels. The lower bound of 1 keeps
  // a zero or tiny size from giving an empty client area.
  const auto width = static_cast<std::uint32_t>(std::max(1L, std::lround(options.width * scale)));
  const auto height = static_cast<std::uint32_t>(std::max(1L, std::lround(options.height * scale)));
  const RECT outer = outer_for_client(hwnd, width, height);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  int x = 0, y = 0;
  if (options.centered) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT& work = info.rcWork;
    // Centres the outer rectangle in the work area, which leaves out the taskbar. For a work area
    // from 0 to 1920 and an outer width of 816, x is (1920 - 816) / 2 = 552. Adding work.left
    // matters on monitors that do not start at 0.
    x = work.left + ((work.right - work.left) - (outer.right - outer.left)) / 2;
    y = work.top + ((work.bottom - work.top) - (outer.bottom - outer.top)) / 2;
  } else {
    flags |= SWP_NOMOVE;
  }
  SetWindowPos(hwnd, nullptr, x, y, outer.right - outer.left, outer.bottom - outer.top, flags);
  // Only remembered here, because the window is still hidden; show_first acts on both.
  show_maximized_ = options.maximized;
  show_focused_ = options.focused;
  // The title and styles were set before handle received this window's messages, so the copies are
  // filled once by hand.
  refresh_flags();
  refresh_geometry();
  return {};
}

// Takes ownership and drops the former content; null leaves the window empty. The bounds are
// passed on at once because the window was sized before the content existed and may not change
// size again soon.
void Win32WindowImpl::set_content(std::unique_ptr<WindowContent> content) {
  content_ = std::move(content);
  if (content_ && hwnd_) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    content_->resize(client);
  }
}

void Win32WindowImpl::show_first() {
  if (!hwnd_) return;
  // A wish to be maximised wins over a wish not to take the focus. With neither, SW_SHOWNOACTIVATE
  // shows the window without activating it.
  const int command = show_maximized_ ? SW_SHOWMAXIMIZED : show_focused_ ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
  // The wish is used up here, so a later hide and show does not maximise the window again.
  show_maximized_ = false;
  ShowWindow(hwnd_, command);
  if (show_focused_) SetForegroundWindow(hwnd_);
}

LRESULT CALLBACK Win32WindowImpl::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The user data is empty once WM_NCDESTROY has cleared it; what still arrives then goes to the
  // default procedure.
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32WindowImpl::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // A local copy, because WM_NCDESTROY clears hwnd_ and the default procedure at the end still
  // needs the handle.
  HWND hwnd = hwnd_;
  switch (message) {
    // Moving, sizing, showing, hiding, minimising and maximising all end in this message, so one
    // case keeps the geometry current. Returning 0 without the default procedure means that
    // WM_SIZE and WM_MOVE are not generated; code that needs them must hook in here.
    case WM_WINDOWPOSCHANGED: {
      refresh_geometry();
      // A minimised window has an empty client area; the content keeps its last size instead of
      // being shrunk to nothing and laid out again.
      if (content_ && !IsIconic(hwnd)) {
        RECT client{};
        GetClientRect(hwnd, &client);
        content_->resize(client);
      }
      return 0;
    }
    case WM_ACTIVATE: {
      const bool in = LOWORD(wparam) != WA_INACTIVE;
      {
        std::lock_guard lock(mutex_);
        // A repeated activation with the same state emits no event. The break leaves the locked
        // scope and goes on to the default procedure, which gives the window the keyboard focus.
        if (focused_ == in) break;
        focused_ = in;
      }
      WindowEvent event(WindowEventKind::Focused);
      event.focused = in;
      handlers_.emit(event);
      break;
    }
    case WM_DPICHANGED: {
      // The high word holds the new DPI: 144 gives a scale of 1.5. It is stored before
      // SetWindowPos below, so handlers of the resize that follows already read the new scale.
      const double scale = win32::scale_of_dpi(HIWORD(wparam));
      bool changed = false;
      {
        std::lock_guard lock(mutex_);
        changed = scale != scale_;
        scale_ = scale;
      }
      if (changed) {
        WindowEvent event(WindowEventKind::ScaleFactorChanged);
        event.scale_factor = scale;
        handlers_.emit(event);
      }
      // The system's suggestion keeps the window the same size to the eye.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      // The parameter names the changed setting and can be null, so it is tested before it is read
      // as a string.
      if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
        WindowEvent event(WindowEventKind::ThemeChanged);
        event.theme = desktop_theme();
        handlers_.emit(event);
      }
      break;
    case WM_SETTEXT:
    case WM_STYLECHANGED:
    case WM_ENABLE: {
      // The default procedure runs first so that refresh_flags reads the state after the change,
      // not before it.
      const LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
      refresh_flags();
      return result;
    }
    case WM_COMMAND:
      // Menu items send 0 as the notification code; accelerators 1.
      if (HIWORD(wparam) == 0 && lparam == 0) {
        menu_command(LOWORD(wparam));
        return 0;
      }
      break;
    case WM_CLOSE:
      // Handlers hear the request while the native window still exists; the window is then
      // destroyed whatever they do.
      handlers_.emit(WindowEvent(WindowEventKind::CloseRequested));
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      handle_destroyed();
      return 0;
    case WM_NCDESTROY:
      // The last message a window gets. Clearing the user data cuts the window off from this
      // object, and the null hwnd_ turns calls still queued by act into no-ops.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Reads title, styles and enabled state from the system and stores them for the query methods. The
// system is asked before the lock is taken, since reading the text sends messages back through
// handle.
void Win32WindowImpl::refresh_flags() {
  if (!hwnd_) return;
  const int length = GetWindowTextLengthW(hwnd_);
  // One character more than the length leaves room for the terminator; the resize then trims the
  // string to what was really copied.
  std::wstring text(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), length + 1)));
  const auto style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  const auto ex_style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  const bool enabled = IsWindowEnabled(hwnd_);
  const bool no_close = (GetClassLongPtrW(hwnd_, GCL_STYLE) & CS_NOCLOSE) != 0;
  std::lock_guard lock(mutex_);
  title_ = narrow(text);
  // A full-screen window has no frame for the moment; it stays decorated.
  if (!fullscreen_) decorated_ = (style & WS_CAPTION) == WS_CAPTION;
  topmost_ = (ex_style & WS_EX_TOPMOST) != 0;
  skip_taskbar_ = (ex_style & WS_EX_TOOLWINDOW) != 0;
  enabled_ = enabled;
  closable_ = !no_close;
  if (!fullscreen_) {
    maximizable_ = (style & WS_MAXIMIZEBOX) != 0;
    minimizable_ = (style & WS_MINIMIZEBOX) != 0;
  }
}

// Compares the window's present place and size with the stored ones and emits events for what
// differs. Repeated calls are harmless: with nothing changed, both flags stay false.
void Win32WindowImpl::refresh_geometry() {
  if (!hwnd_) return;
  const bool visible = IsWindowVisible(hwnd_);
  const bool iconic = IsIconic(hwnd_);
  const bool zoomed = IsZoomed(hwnd_);
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  RECT client{};
  GetClientRect(hwnd_, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  bool moved = false, resized = false;
  PhysicalSize inner;
  PhysicalPosition position;
  {
    std::lock_guard lock(mutex_);
    visible_ = visible;
    minimized_ = iconic;
    // Going full screen does not clear WS_MAXIMIZE, so a window that was maximised before can
    // still count as zoomed; it is reported as full screen only.
    maximized_ = zoomed && !fullscreen_;
    // A minimised window sits far off the desktop with no client area: it
    // keeps the place and size it had.
    if (iconic) return;
    // A client rectangle starts at 0, 0, so its right and bottom are already the width and height.
    inner = {static_cast<std::uint32_t>(std::max(0L, client.right)), static_cast<std::uint32_t>(std::max(0L, client.bottom))};
    position = {static_cast<std::int32_t>(outer.left), static_cast<std::int32_t>(outer.top)};
    outer_ = {static_cast<std::uint32_t>(std::max(0L, outer.right - outer.left)),
              static_cast<std::uint32_t>(std::max(0L, outer.bottom - outer.top))};
    inner_position_ = {static_cast<std::int32_t>(origin.x), static_cast<std::int32_t>(origin.y)};
    resized = inner != inner_;
    moved = position != position_;
    inner_ = inner;
    position_ = position;
  }
  // Emitted after the lock is released, so that a handler can call the query methods without
  // deadlock.
  handlers_.emit_geometry(resized, inner, moved, position);
}

void Win32WindowImpl::menu_command(UINT id) {
  // The core is held by a shared_ptr for the length of the click. Without a core or a menu bar the
  // click is dropped.
  auto core = core_.lock();
  if (core && menu_bar_) menu_bar_->clicked(AppHandle(core), id);
}

void Win32WindowImpl::set_menu_bar(std::unique_ptr<win32::NativeMenu> menu) {
  if (!hwnd_ || !menu) return;
  // The client area (the web view's place) shrinks by the bar's height; the
  // window keeps its outer size, as it does when GTK adds a bar. The old
  // bar goes once the new one has replaced it.
  SetMenu(hwnd_, menu->handle());
  // SetMenu does not destroy the menu it replaces, so ownership is switched on both objects: the
  // new menu now goes with the window, and the old one no longer does when its object is released
  // below.
  menu->owned_by_window(true);
  if (menu_bar_) menu_bar_->owned_by_window(false);
  menu_bar_ = std::move(menu);
  DrawMenuBar(hwnd_);
}

void Win32WindowImpl::handle_destroyed() {
  // Keep this object alive until the end of the function, whatever the
  // registry does.
  auto self = shared_from_this();
  // The content (the web view) goes with the window it lives in.
  content_.reset();
  {
    std::lock_guard lock(mutex_);
    // From here on act refuses new requests and on_window_event takes no more handlers. This is
    // set before the end is reported, so whoever hears of it finds the window dead.
    alive_ = false;
    visible_ = false;
    focused_ = false;
  }
  // The window destroys its menu bar itself; the bitmaps go here.
  menu_bar_.reset();
  report_window_end(core_, label_, this, handlers_);
}

// Skips WM_CLOSE, so no CloseRequested is emitted; the WM_DESTROY handling still runs.
void Win32WindowImpl::destroy_now() {
  if (hwnd_) DestroyWindow(hwnd_);
}

// Runs fn on the loop thread, where the native window must be used. Called there, it runs before
// act returns; from another thread it is queued, and success then means queued, not done. The
// callable is copied into the queued task, so it must be copyable.
template <class Fn>
std::expected<void, std::string> Win32WindowImpl::act(Fn fn) {
  auto core = core_.lock();
  if (!core || !is_alive()) return std::unexpected("the window is closed");
  if (core->loop->on_loop_thread()) {
    if (hwnd_) fn(*this, hwnd_);
    return {};
  }
  // A weak pointer, so that a queued request does not prolong the window's life; if the object or
  // its native window is gone by then, the request is dropped.
  std::weak_ptr<Win32WindowImpl> weak = shared_from_this();
  const bool queued = core->loop->post([weak, fn] {
    auto self = weak.lock();
    if (self && self->hwnd_) fn(*self, self->hwnd_);
  });
  if (!queued) return std::unexpected("the event loop is not running");
  return {};
}

std::expected<void, std::string> Win32WindowImpl::set_focus() {
  return act([](Win32WindowImpl&, HWND w) {
    // Bringing a window to the front does not restore it from the taskbar, so a minimised one is
    // restored first.
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
    SetActiveWindow(w);
  });
}
std::expected<void, std::string> Win32WindowImpl::unminimize() {
  return act([](Win32WindowImpl&, HWND w) {
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  });
}
std::expected<void, std::string> Win32WindowImpl::minimize() {
  return act([](Win32WindowImpl&, HWND w) { ShowWindow(w, SW_MINIMIZE); });
}
std::expected<void, std::string> Win32WindowImpl::maximize() {
  return act([](Win32WindowImpl& self, HWND w) {
    // A hidden window is maximised when it is shown, as GTK does it; the
    // system would show it at once.
    if (!IsWindowVisible(w)) {
      self.show_maximized_ = true;
      return;
    }
    ShowWindow(w, SW_MAXIMIZE);
  });
}
std::expected<void, std::string> Win32WindowImpl::unmaximize() {
  return act([](Win32WindowImpl& self, HWND w) {
    // Also withdraws a maximise asked for while the window was hidden; otherwise the next show
    // would still apply it.
    self.show_maximized_ = false;
    if (IsZoomed(w)) ShowWindow(w, SW_RESTORE);
  });
}
std::expected<void, std::string> Win32WindowImpl::show() {
  return act([](Win32WindowImpl& self, HWND w) {
    // A window already shown stays as it is, as GTK leaves it.
    if (self.show_maximized_) {
      self.show_maximized_ = false;
      ShowWindow(w, SW_SHOWMAXIMIZED);
    } else if (!IsWindowVisible(w)) {
      ShowWindow(w, SW_SHOW);
    }
  });
}
std::expected<void, std::string> Win32WindowImpl::hide() {
  return act([](Win32WindowImpl&, HWND w) { ShowWindow(w, SW_HIDE); });
}
std::expected<void, std::string> Win32WindowImpl::close() {
  // Queued, as the close button's request is: the window hears it from its
  // message loop, after the caller has returned.
  return act([](Win32WindowImpl&, HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); });
}
std::expected<void, std::string> Win32WindowImpl::toggle_maximize() {
  return act([](Win32WindowImpl&, HWND w) { ShowWindow(w, IsZoomed(w) ? SW_RESTORE : SW_MAXIMIZE); });
}
std::expected<void, std::string> Win32WindowImpl::set_fullscreen(bool on) {
  return act([on](Win32WindowImpl& self, HWND) { self.apply_fullscreen(on); });
}

// Swaps the frame for a borderless window over the whole monitor, taskbar included, or puts the
// saved style and placement back. Loop thread only; set_fullscreen gets here through act.
void Win32WindowImpl::apply_fullscreen(bool on) {
  {
    std::lock_guard lock(mutex_);
    // A second request to go full screen must stop here, or it would overwrite the saved placement
    // and style with the full-screen ones.
    if (fullscreen_ == on) return;
  }
  HWND w = hwnd_;
  if (on) {
    // GetWindowPlacement fails unless the length is filled in first.
    placement_before_fullscreen_.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(w, &placement_before_fullscreen_);
    style_before_fullscreen_ = GetWindowLongPtrW(w, GWL_STYLE);
    {
      std::lock_guard lock(mutex_);
      // Set before the style changes: SetWindowLongPtrW sends WM_STYLECHANGED, and refresh_flags
      // would otherwise record the window as undecorated.
      fullscreen_ = true;
    }
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info);
    SetWindowLongPtrW(w, GWL_STYLE, (style_before_fullscreen_ & ~static_cast<LONG_PTR>(kFrameStyles)) | WS_POPUP);
    const RECT& m = info.rcMonitor;
    SetWindowPos(w, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  } else {
    {
      std::lock_guard lock(mutex_);
      // Cleared before the style returns, so that the refresh it triggers records the real frame
      // again, including a change made by set_decorations meanwhile.
      fullscreen_ = false;
    }
    SetWindowLongPtrW(w, GWL_STYLE, style_before_fullscreen_);
    SetWindowPlacement(w, &placement_before_fullscreen_);
    // Moves and sizes nothing; SWP_FRAMECHANGED makes the system recompute the frame, since a
    // changed style does not show until then.
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  refresh_flags();
  refresh_geometry();
}

std::expected<void, std::string> Win32WindowImpl::set_size(PhysicalSize size) {
  // Checked on the caller's thread so that the error reaches the caller; a queued request could
  // not report it.
  if (size.width == 0 || size.height == 0) return std::unexpected("a window size must not be zero");
  return act([size](Win32WindowImpl&, HWND w) {
    // The size asked for is the client area's, while SetWindowPos takes the outer size.
    // set_position, by contrast, places the outer top-left corner.
    const RECT outer = outer_for_client(w, size.width, size.height);
    SetWindowPos(w, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}
std::expected<void, std::string> Win32WindowImpl::set_position(PhysicalPosition position) {
  return act([position](Win32WindowImpl&, HWND w) {
    SetWindowPos(w, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}
std::expected<void, std::string> Win32WindowImpl::start_dragging() {
  return act([](Win32WindowImpl&, HWND w) {
    if (primary_button_held()) begin_frame_drag(w, HTCAPTION);
  });
}
std::expected<void, std::string> Win32WindowImpl::start_resize_dragging(ResizeDirection direction) {
  return act([direction](Win32WindowImpl& self, HWND w) {
    // The test uses the stored option rather than the style bits.
    if (primary_button_held() && self.is_resizable()) begin_frame_drag(w, static_cast<WPARAM>(hit_test_of(direction)));
  });
}
std::expected<void, std::string> Win32WindowImpl::add_page_script(std::string source) {
  return act([source = std::move(source)](Win32WindowImpl& self, HWND) {
    // Without content the script is dropped, and the call still succeeds.
    if (self.content_) self.content_->add_page_script(source);
  });
}
std::expected<void, std::string> Win32WindowImpl::set_title(std::string title) {
  // Setting the text sends WM_SETTEXT through handle, which updates the copy that title returns.
  return act([title = widen(title)](Win32WindowImpl&, HWND w) { SetWindowTextW(w, title.c_str()); });
}
std::expected<void, std::string> Win32WindowImpl::set_decorations(bool on) {
  return act([on](Win32WindowImpl& self, HWND w) {
    if (self.is_fullscreen()) {
      // Applied when the window leaves full screen.
      auto& style = self.style_before_fullscreen_;
      // Replaces only the frame bits and WS_POPUP in the saved style; others, such as WS_MAXIMIZE,
      // survive. apply_fullscreen installs the result later, and is_decorated keeps its old answer
      // until then.
      style = (style & ~static_cast<LONG_PTR>(kFrameStyles | WS_POPUP)) | window_style(on, self.is_resizable());
      return;
    }
    // The content keeps its size; the frame grows or goes around it.
    RECT client{};
    GetClientRect(w, &client);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    SetWindowLongPtrW(w, GWL_STYLE,
                      (style & ~static_cast<LONG_PTR>(kFrameStyles | WS_POPUP)) | window_style(on, self.is_resizable()));
    // Computed after the new style is set, because outer_for_client reads it from the window. An
    // 800 x 600 client stays that size while the outer size grows or shrinks.
    const RECT outer = outer_for_client(w, static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom));
    SetWindowPos(w, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  });
}
std::expected<void, std::string> Win32WindowImpl::set_icon(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                           std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
    return std::unexpected("an icon needs width x height x 4 bytes of RGBA");
  // Shared, so that copying the callable into the queue does not copy the pixels.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::move(rgba));
  return act([pixels, width, height](Win32WindowImpl& self, HWND w) {
    HICON icon = win32::icon_from_rgba(*pixels, width, height);
    // A failed conversion leaves the former icon in place.
    if (!icon) return;
    SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // The old icon is destroyed only after both messages have put the new one in its place, so the
    // window does not refer to a destroyed handle.
    if (self.own_icon_) DestroyIcon(self.own_icon_);
    self.own_icon_ = icon;
  });
}
std::expected<void, std::string> Win32WindowImpl::toggle_devtools() {
  return act([](Win32WindowImpl& self, HWND) {
    if (self.content_) self.content_->toggle_devtools();
  });
}

// This and the getters below return the copies made by the refresh methods and message cases, not
// a fresh answer from the system. They lock the mutex themselves, so code that already holds it
// must read the member directly.
bool Win32WindowImpl::is_decorated() const {
  std::lock_guard lock(mutex_);
  return decorated_;
}
bool Win32WindowImpl::is_always_on_top() const {
  std::lock_guard lock(mutex_);
  return topmost_;
}
// Windows has no "always below" state for an application's window.
bool Win32WindowImpl::is_always_on_bottom() const { return false; }
bool Win32WindowImpl::is_closable() const {
  std::lock_guard lock(mutex_);
  return closable_;
}
bool Win32WindowImpl::is_enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}
// During full screen this keeps the answer from before, because refresh_flags skips the box styles
// then.
bool Win32WindowImpl::is_maximizable() const {
  std::lock_guard lock(mutex_);
  return maximizable_;
}
bool Win32WindowImpl::is_minimizable() const {
  std::lock_guard lock(mutex_);
  return minimizable_;
}
bool Win32WindowImpl::is_skip_taskbar() const {
  std::lock_guard lock(mutex_);
  return skip_taskbar_;
}
// Virtual desktops give applications no such switch.
bool Win32WindowImpl::is_visible_on_all_workspaces() const { return false; }
// Returns a copy, since the string may be replaced on the loop thread as soon as the lock is
// released.
std::string Win32WindowImpl::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}
PhysicalPosition Win32WindowImpl::inner_position() const {
  std::lock_guard lock(mutex_);
  return inner_position_;
}
// The web view fills the client area; a menu bar lies outside it.
PhysicalPosition Win32WindowImpl::webview_position() const { return {}; }
// Takes no lock of its own, because inner_size does.
PhysicalSize Win32WindowImpl::webview_size() const { return inner_size(); }
bool Win32WindowImpl::is_maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}
bool Win32WindowImpl::is_minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool Win32WindowImpl::is_fullscreen() const {
  std::lock_guard lock(mutex_);
  return fullscreen_;
}
bool Win32WindowImpl::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool Win32WindowImpl::is_focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}
bool Win32WindowImpl::is_alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}
PhysicalSize Win32WindowImpl::inner_size() const {
  std::lock_guard lock(mutex_);
  return inner_;
}
PhysicalSize Win32WindowImpl::outer_size() const {
  std::lock_guard lock(mutex_);
  return outer_;
}
PhysicalPosition Win32WindowImpl::outer_position() const {
  std::lock_guard lock(mutex_);
  return position_;
}
double Win32WindowImpl::scale_factor() const {
  std::lock_guard lock(mutex_);
  return scale_;
}
// Written only by create, so it reflects the option given there and does not follow later style
// changes.
bool Win32WindowImpl::is_resizable() const {
  std::lock_guard lock(mutex_);
  return resizable_;
}

std::vector<MonitorArea> Win32WindowImpl::available_monitors() const {
  std::vector<MonitorArea> monitors;
  auto core = core_.lock();
  // Off the loop thread the list comes back empty instead of waiting for that thread, so an empty
  // result does not mean that there are no monitors.
  if (!core || !core->loop->on_loop_thread()) return monitors;
  for (const Monitor& monitor : desktop_monitors()) monitors.push_back(monitor.area);
  return monitors;
}

void Win32WindowImpl::on_window_event(WindowEventHandler handler) {
  // The window's lock stays held while the handler goes in, so that a
  // handler added before the window ended always hears Destroyed.
  std::lock_guard lock(mutex_);
  // alive_ is false before create and after the window's end; a handler offered then is dropped
  // without notice.
  if (alive_) handlers_.add(std::move(handler));
}

// The dynamic_cast makes this work for any Window. The result is also null before create and once
// the native window is gone.
HWND native_window(const Window& window) {
  const auto* impl = dynamic_cast<const Win32WindowImpl*>(&window);
  return impl ? impl->hwnd() : nullptr;
}

}  // namespace qv::framework
