#pragma once
// The Win32 side of tray icons (framework/tray.hpp): each icon has a hidden
// window of its own that the shell's notification area talks to. Only the
// backend and tests that play the shell include this header.

#include <windows.h>

#include "framework/tray.hpp"

namespace qv::framework::win32 {

// The message the notification area sends a tray icon's window about mouse
// and keyboard input (NOTIFYICON_VERSION_4: the input's message in the low
// word of lParam, the icon's id in the high word, the place in wParam).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 0x51;

struct NativeTray {
  HWND window = nullptr;
  UINT id = 0;
};

// The window and id under which the icon is known to the shell; empty for a
// tray icon of another backend.
NativeTray native_tray(const TrayIcon& icon);

}  // namespace qv::framework::win32
