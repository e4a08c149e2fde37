/*
 * Turns RGBA byte buffers into GDI handles. Both converters allocate a 32-bit DIB section through
 * one helper and write BGRA straight into its memory. The icon path copies pixels one for one and
 * wraps the bitmap in an icon, while the menu path resamples to a square and premultiplies. The
 * executable's own icon is loaded from its resources instead. No state is kept between calls, and
 * null reports failure.
 */
#include "framework/win32/win32_graphics.hpp"

#include <algorithm>
#include <vector>

namespace qv::framework::win32 {
namespace {

// A top-down 32-bit DIB section; `bits` points at its pixels.
HBITMAP dib_section(int width, int height, void** bits) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = width;
  // A negative height puts the top row first in memory, so callers fill rows in the source's
  // order.
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // On a little-endian machine these masks lay a pixel out as the bytes B, G, R, A, the order both
  // callers write.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

}  // namespace

HICON icon_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  void* bits = nullptr;
  HBITMAP color = dib_section(static_cast<int>(width), static_cast<int>(height), &bits);
  if (!color) return nullptr;
  // Icons take straight (not premultiplied) BGRA.
  auto* out = static_cast<std::uint8_t*>(bits);
  // Stops at whichever ends first, the span or the bitmap, so a length mismatch overruns neither.
  for (std::size_t i = 0; i + 3 < rgba.size() && i + 3 < std::size_t{width} * height * 4; i += 4) {
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  // The mask is unused for a 32-bit colour bitmap with alpha, but required.
  HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
  // made.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

HBITMAP menu_bitmap_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                              int side) {
  // The sampling below indexes the span without checking its size again, so all the pixels must be
  // there.
  if (width == 0 || height == 0 || side <= 0 || rgba.size() < std::size_t{width} * height * 4) return nullptr;
  void* bits = nullptr;
  HBITMAP bitmap = dib_section(side, side, &bits);
  if (!bitmap) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Each target pixel averages the source pixels it covers (a box filter),
  // which shrinks large icons without losing their thin lines.
  for (int y = 0; y < side; ++y) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{height} * y / side);
    // At least one source row is taken, or enlarging would average nothing: with height 16 and
    // side 32, row 0 gives 0 to 0, raised to 0 to 1. With height 32 and side 16 it covers rows 0
    // and 1.
    const std::uint32_t y1 = std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{height} * (y + 1) / side));
    for (int x = 0; x < side; ++x) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{width} * x / side);
      const std::uint32_t x1 = std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t{width} * (x + 1) / side));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1 && sy < height; ++sy) {
        for (std::uint32_t sx = x0; sx < x1 && sx < width; ++sx) {
          const std::uint8_t* p = &rgba[(std::size_t{sy} * width + sx) * 4];
          const std::uint32_t alpha = p[3];
          // Premultiplied while summing, so transparent pixels add no colour.
          sum[0] += std::uint64_t{p[2]} * alpha;
          sum[1] += std::uint64_t{p[1]} * alpha;
          sum[2] += std::uint64_t{p[0]} * alpha;
          sum[3] += alpha;
        }
      }
      const std::uint64_t count = std::uint64_t{std::min(y1, height) - y0} * (std::min(x1, width) - x0);
      std::uint8_t* q = out + (static_cast<std::size_t>(y) * side + x) * 4;
      // Dividing by 255 undoes the alpha factor. A pixel of red 200 at alpha 128 beside a fully
      // transparent one sums to 25600, which gives 100, then 50 over two pixels, with alpha 64.
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(count ? sum[c] / 255 / count : 0);
      q[3] = static_cast<std::uint8_t>(count ? sum[3] / count : 0);
    }
  }
  return bitmap;
}

HICON executable_icon(int side) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
}

}  // namespace qv::framework::win32
