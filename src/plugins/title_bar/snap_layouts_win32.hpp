#pragma once
// The parts of the Windows snap-layout request that can be tried on their
// own: which systems offer the flyout, and the key press that opens it.

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "plugins/title_bar/snap_layouts.hpp"

namespace qv::plugins::title_bar::win32 {

// The first build of Windows 11, the first system with the flyout.
inline constexpr DWORD kFirstSnapLayoutsBuild = 22000;

// The build number of the running system, as the kernel reports it (not
// the compatibility value that GetVersionEx gives a program).
DWORD windows_build();

// SendInput's form: how many of `count` events went into the input stream.
using InputSender = std::function<UINT(UINT count, INPUT* inputs)>;

// Presses Win+Z through `send`: Win down, Z down, Z up, Win up. When only a
// part of that goes through, the keys that went down are released again one
// by one, so that no key is left held whatever happens; the press then
// counts as failed.
std::expected<void, std::string> press_win_z(const InputSender& send);

// show_snap_layouts as on the system of build `build`.
std::expected<SnapLayouts, std::string> show_snap_layouts_on(framework::Window& window, DWORD build);

}  // namespace qv::plugins::title_bar::win32
