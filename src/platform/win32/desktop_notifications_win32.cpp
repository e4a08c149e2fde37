// Notifications as balloons of the notification area (Shell_NotifyIconW with
// NIF_INFO); Windows 10 and later show them as toasts. Real toasts need the
// Windows Runtime, which this build does not reach.
//
// The balloons hang on a notification icon of their own, owned by a hidden
// message-only window of this layer. The icon is in the notification area
// only while a balloon is up: the shell shows no balloon for a hidden icon,
// and an icon left there would stand beside the application's own. One
// icon shows one balloon at a time, so a new notification replaces the one
// on screen, which is reported closed.

#include "platform/win32/desktop_notifications_win32.hpp"

#include <shellapi.h>

#include <optional>

#include "platform/desktop_notifications.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::platform {
namespace win32 {

std::wstring fit_text_field(std::string_view utf8, std::size_t capacity) {
  std::wstring text = widen(utf8.substr(0, utf8.find('\0')));
  if (capacity == 0) return {};
  if (text.size() < capacity) return text;
  std::size_t end = capacity - 1;
  // Cutting between the two halves of a pair would leave half a character.
  if (end > 0 && IS_HIGH_SURROGATE(text[end - 1]) && IS_LOW_SURROGATE(text[end])) --end;
  text.resize(end);
  return text;
}

}  // namespace win32

namespace {

using win32::fit_text_field;

// The reasons of the platform interface.
constexpr std::uint32_t kExpired = 1;
constexpr std::uint32_t kDismissed = 2;
constexpr std::uint32_t kClosedByCall = 3;
constexpr std::uint32_t kOther = 4;

template <std::size_t N>
void copy_field(wchar_t (&field)[N], std::string_view utf8) {
  const std::wstring text = fit_text_field(utf8, N);
  text.copy(field, text.size());
  field[text.size()] = L'\0';
}

// The program's own icon (the first icon group of the executable), else the
// system's application icon; shared, so never destroyed.
HICON program_icon(int width, int height) {
  auto icon = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, width, height, LR_SHARED));
  return icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

// Whether the user has turned notifications off for every program.
bool turned_off_by_user() {
  DWORD enabled = 1;
  DWORD size = sizeof(enabled);
  const LSTATUS status =
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications",
                     L"ToastEnabled", RRF_RT_REG_DWORD, nullptr, &enabled, &size);
  return status == ERROR_SUCCESS && enabled == 0;
}

class BalloonNotifications final : public NotificationService {
 public:
  explicit BalloonNotifications(Listeners listeners) : listeners_(std::move(listeners)) {}

  ~BalloonNotifications() override {
    remove_icon();
    if (window_) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      ::DestroyWindow(window_);
    }
  }

  void notify(NotificationRequest request, Shown done) override {
    if (auto ready = ensure_window(); !ready) return done(std::unexpected(ready.error()));
    // Showing the id that is on screen replaces it in place and keeps the id.
    const bool replaces_shown = request.replaces_id != 0 && shown_ == request.replaces_id;
    const std::uint32_t id = replaces_shown ? request.replaces_id : next_id();

    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP | NIF_INFO;
    data.uCallbackMessage = win32::kNotificationCallbackMessage;
    data.hIcon = program_icon(::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON));
    copy_field(data.szTip, request.app_name);
    copy_field(data.szInfoTitle, request.title);
    // A balloon without a body text is not shown at all.
    copy_field(data.szInfo, request.body.empty() ? std::string(" ") : request.body);
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON | (request.silent ? NIIF_NOSOUND : 0);
    data.hBalloonIcon = program_icon(::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));

    if (!icon_added_) {
      // Added first and then given its balloon, so that every report about
      // the balloon comes in the form of NOTIFYICON_VERSION_4.
      NOTIFYICONDATAW icon = data;
      icon.uFlags &= ~NIF_INFO;
      if (!::Shell_NotifyIconW(NIM_ADD, &icon))
        return done(std::unexpected("the notification area did not take the notification icon"));
      icon_added_ = true;
      NOTIFYICONDATAW version = icon_data();
      version.uVersion = NOTIFYICON_VERSION_4;
      ::Shell_NotifyIconW(NIM_SETVERSION, &version);
    }
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) {
      if (!shown_) remove_icon();
      return done(std::unexpected("the notification area did not take the notification"));
    }
    // Ids start at 1, so 0 stands for none.
    const std::uint32_t replaced = replaces_shown ? 0 : shown_.value_or(0);
    shown_ = id;
    done(id);
    if (replaced != 0 && listeners_.closed) listeners_.closed(replaced, kOther);
  }

  void close(std::uint32_t id, Done done) override {
    // A notification that has already gone needs no closing.
    if (shown_ != id) return done({});
    shown_.reset();
    remove_icon();
    done({});
    if (listeners_.closed) listeners_.closed(id, kClosedByCall);
  }

  bool allowed() const override { return !turned_off_by_user(); }

 private:
  std::uint32_t next_id() {
    if (next_id_ == 0) next_id_ = 1;
    return next_id_++;
  }

  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = win32::kNotificationIconId;
    return data;
  }

  std::expected<void, std::string> ensure_window() {
    if (window_) return {};
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &BalloonNotifications::window_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = win32::kNotificationWindowClass;
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return std::unexpected("no window for notifications: " + win32::last_error_text());
    window_ = ::CreateWindowExW(0, win32::kNotificationWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    if (!window_) return std::unexpected("no window for notifications: " + win32::last_error_text());
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
  }

  void remove_icon() {
    if (!icon_added_) return;
    icon_added_ = false;
    NOTIFYICONDATAW data = icon_data();
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }

  // The notification area's report on the balloon.
  void balloon_event(UINT event) {
    if (!shown_) return;
    const std::uint32_t id = *shown_;
    std::uint32_t reason = 0;
    switch (event) {
      case NIN_BALLOONUSERCLICK:
        reason = kDismissed;
        break;
      case NIN_BALLOONTIMEOUT:  // also the balloon's own close button
        reason = kExpired;
        break;
      case NIN_BALLOONHIDE:
        reason = kOther;
        break;
      default:
        return;
    }
    shown_.reset();
    remove_icon();
    if (reason == kDismissed && listeners_.action_invoked) listeners_.action_invoked(id, "default");
    if (listeners_.closed) listeners_.closed(id, reason);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == win32::kNotificationCallbackMessage && HIWORD(lparam) == win32::kNotificationIconId) {
      if (auto* self = reinterpret_cast<BalloonNotifications*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        self->balloon_event(LOWORD(lparam));
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  Listeners listeners_;
  HWND window_ = nullptr;
  bool icon_added_ = false;
  std::optional<std::uint32_t> shown_;
  std::uint32_t next_id_ = 1;
};

}  // namespace

std::shared_ptr<NotificationService> make_notification_service(NotificationService::Listeners listeners) {
  return std::make_shared<BalloonNotifications>(std::move(listeners));
}

}  // namespace qv::platform
