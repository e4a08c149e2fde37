#pragma once
// What the notification area's balloons need beyond the platform interface,
// for the Windows implementation and its tests.

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform::win32 {

// The hidden message-only window that owns the notification icon, with the
// message that the notification area sends it (NOTIFYICON_VERSION_4: the
// event in the low word of lParam, the icon's id in the high word).
inline constexpr const wchar_t* kNotificationWindowClass = L"QuorvelNotificationArea";
inline constexpr UINT kNotificationCallbackMessage = WM_APP + 0x4E;
inline constexpr UINT kNotificationIconId = 1;

// `utf8` as UTF-16 for a text field of NOTIFYICONDATAW that holds
// `capacity` units with the terminating NUL: up to a NUL in the text, and
// then as many whole characters as fit (a surrogate pair is kept or dropped
// whole). Invalid UTF-8 becomes U+FFFD.
std::wstring fit_text_field(std::string_view utf8, std::size_t capacity);

}  // namespace qv::platform::win32
