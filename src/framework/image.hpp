#pragma once
// Images that pages hold by id: RGBA pixels of a known size, made empty,
// decoded from PNG/JPEG/ICO... bytes or read from a file. Window, menu and
// tray icons take them.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "framework/resources.hpp"

namespace qv::framework {

// The largest image the framework makes or decodes: icons and small
// pictures are what pages pass, and a bound keeps a hostile size or a
// decompression bomb from taking the memory (4096 x 4096 x 4 = 64 MiB).
inline constexpr std::uint32_t kMaxImageSide = 4096;

class Image final : public Resource {
 public:
  // `rgba` holds width x height x 4 bytes, rows top to bottom.
  Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> rgba_;
};

// A transparent image of the size; an error for a zero or too large side.
std::expected<Image, std::string> empty_image(std::uint32_t width, std::uint32_t height);

// Decodes an encoded image (any format the platform's image loader knows:
// PNG, JPEG, ICO, ...) into RGBA. Errors name the cause.
std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace qv::framework
