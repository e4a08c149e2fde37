// Windows opens its snap-layout flyout for the window in front when the user
// presses Win+Z; that is the documented way for a program to open it, so the
// window is brought to the front and the key press is sent as input.

#include "plugins/title_bar/snap_layouts_win32.hpp"

#include <array>

#include "platform/win32/win32_support.hpp"

namespace qv::plugins::title_bar {
namespace win32 {
namespace {

INPUT key(WORD virtual_key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  // The Windows keys sit in the extended part of the keyboard.
  input.ki.dwFlags = (virtual_key == VK_LWIN ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  return input;
}

}  // namespace

DWORD windows_build() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return 0;
  const auto get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (!get_version) return 0;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version(&info) != 0) return 0;
  return info.dwBuildNumber;
}

std::expected<void, std::string> press_win_z(const InputSender& send) {
  std::array<INPUT, 4> press{key(VK_LWIN, true), key('Z', true), key('Z', false), key(VK_LWIN, false)};
  ::SetLastError(ERROR_SUCCESS);
  const UINT sent = send(static_cast<UINT>(press.size()), press.data());
  if (sent == press.size()) return {};
  const DWORD error = ::GetLastError();
  // Whatever went down goes up again: Z when its press went in but not its
  // release, Win whenever its press went in. Each release is sent alone so
  // that one refused release does not keep back the other.
  if (sent == 2) {
    INPUT z_up = key('Z', false);
    send(1, &z_up);
  }
  if (sent >= 1) {
    INPUT win_up = key(VK_LWIN, false);
    send(1, &win_up);
  }
  std::string why = "the system took " + std::to_string(sent) + " of the 4 key events";
  if (error != ERROR_SUCCESS) why += ": " + platform::win32::error_text(error);
  return std::unexpected("the snap layouts could not be opened: " + why);
}

std::expected<SnapLayouts, std::string> show_snap_layouts_on(framework::Window& window, DWORD build) {
  const HWND hwnd = static_cast<HWND>(window.native_handle());
  if (!hwnd || !::IsWindow(hwnd)) return std::unexpected("the window is closed");
  if (build < kFirstSnapLayoutsBuild) return SnapLayouts::NotOffered;
  // The flyout opens for the window in front: sent while another program's
  // window is there, the keys would open it for that one.
  (void)window.set_focus();
  ::SetForegroundWindow(hwnd);
  if (::GetAncestor(::GetForegroundWindow(), GA_ROOT) != hwnd)
    return std::unexpected("the snap layouts could not be opened: the window could not be brought to the front");
  auto pressed = press_win_z([](UINT count, INPUT* inputs) { return ::SendInput(count, inputs, sizeof(INPUT)); });
  if (!pressed) return std::unexpected(pressed.error());
  return SnapLayouts::Shown;
}

}  // namespace win32

std::expected<SnapLayouts, std::string> show_snap_layouts(framework::Window& window) {
  return win32::show_snap_layouts_on(window, win32::windows_build());
}

}  // namespace qv::plugins::title_bar
