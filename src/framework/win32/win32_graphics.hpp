#pragma once
// RGBA pixels as the GDI objects that windows, menus and tray icons take.
// The caller owns what these functions return.

#include <windows.h>

#include <cstdint>
#include <span>

namespace qv::framework::win32 {

// An icon of the pixels (width x height x 4 bytes, which the caller has
// checked); null when the system refuses it.
HICON icon_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// A 32-bit bitmap with premultiplied alpha of side x side pixels, the
// picture scaled to fit, as menu items show it; null when the system
// refuses it.
HBITMAP menu_bitmap_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                              int side);

// The executable's icon group (resource id 1) at the size, or null when
// the executable has none.
HICON executable_icon(int side);

}  // namespace qv::framework::win32
