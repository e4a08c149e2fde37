// Image decoding with gdk-pixbuf.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "framework/image.hpp"

namespace qv::framework {
namespace {

struct SizeGuard {
  bool too_large = false;
};

// The loader is fed this much at a time, so that it stops soon after an
// image has turned out too large.
constexpr std::size_t kChunk = 64 * 1024;

// Called once the loader has read the image's size from its header, before
// it allocates or decodes any pixels. A size of zero makes every loader of
// gdk-pixbuf stop there with an error; any other size, even a small one,
// would only scale the picture after decoding it at its full size.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  if (width > static_cast<gint>(kMaxImageSide) || height > static_cast<gint>(kMaxImageSide)) {
    static_cast<SizeGuard*>(data)->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

std::string error_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("failed to decode the image: no bytes");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeGuard guard;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &guard);
  GError* error = nullptr;
  bool written = true;
  for (std::size_t at = 0; written && !guard.too_large && at < bytes.size(); at += kChunk)
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(kChunk, bytes.size() - at), &error);
  // The loader must always be closed; a failed write leaves the error of the
  // write as the one to report.
  GError* close_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
  // The size comes first: a refused size is also what made the loader fail.
  if (guard.too_large) {
    if (error) g_error_free(error);
    if (close_error) g_error_free(close_error);
    g_object_unref(loader);
    return std::unexpected("the image is larger than " + std::to_string(kMaxImageSide) + " x " +
                           std::to_string(kMaxImageSide) + " pixels");
  }
  if (!written || !closed) {
    g_object_unref(loader);
    return std::unexpected("failed to decode the image: " +
                           error_text(written ? close_error : error, "unknown format"));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!decoded) {
    g_object_unref(loader);
    return std::unexpected("failed to decode the image: no picture in the data");
  }
  // Four channels whatever the source had, so that every image reads alike.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                         : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t row = 0; row < height; ++row)
    std::copy_n(pixels + static_cast<std::size_t>(row) * stride, std::size_t{width} * 4,
                rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * width * 4));
  g_object_unref(pixbuf);
  return Image(width, height, std::move(rgba));
}

}  // namespace qv::framework
