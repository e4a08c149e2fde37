// "plugin:image|..." (images as resources) and "plugin:resources|close".

#include <string>

#include "framework/core/args.hpp"
#include "framework/core/groups.hpp"
#include "platform/regular_file.hpp"

namespace qv::framework {

// Makes images from sizes, raw pixels, encoded bytes or paths, keeps them in the application's
// resource table and answers pages with their ids. A creating command runs empty_image,
// image_from_path or decode_image, and make stores a successful result or passes the error on.
// Later calls bring the id back: image_of resolves it for reading pixels or size, and
// resources_command closes it. image_argument serves other command groups that accept an image in
// several forms.
std::expected<Image, std::string> empty_image(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected("an image must not be empty");
  if (width > kMaxImageSide || height > kMaxImageSide)
    return std::unexpected("an image may be at most " + std::to_string(kMaxImageSide) + " pixels wide and high");
  // Widening the first factor makes the product size_t arithmetic instead of 32-bit. A pixel takes
  // four bytes, so 2 x 3 gives 24 zeros. The side limits above come first because they bound this
  // allocation.
  return Image(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0));
}

namespace core {
namespace {

using Kind = nlohmann::json::value_t;

// Encoded image files are far smaller than their pixels; this bounds what a
// page can make the shell read or hold.
constexpr std::size_t kMaxEncodedImage = 16u * 1024u * 1024u;

std::expected<std::vector<std::uint8_t>, std::string> byte_array(const Invocation& call, const std::string& key,
                                                                 const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(invalid_argument(call, key, "invalid type: expected an array of bytes"));
  // The count is checked before reserve, so an oversized list costs no second buffer.
  if (value.size() > kMaxEncodedImage) return std::unexpected(invalid_argument(call, key, "too many bytes"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& b : value) {
    // The range test must precede the narrowing, which would turn 256 into 0. Numbers above the
    // signed 64-bit range read as negative and are refused too, and so is 1.0, which JSON holds as
    // a float.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return std::unexpected(invalid_argument(call, key, "invalid value: expected numbers from 0 to 255"));
    bytes.push_back(static_cast<std::uint8_t>(b.get<int>()));
  }
  return bytes;
}

std::expected<Image, std::string> image_from_path(const std::string& path) {
  auto content = platform::read_regular_file(path, kMaxEncodedImage);
  if (!content) return std::unexpected("failed to read the image " + path + ": " + content.error().message);
  return decode_image(std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
}

nlohmann::json with_id(const AppHandle& app, Image image) {
  return app.resources().add(std::make_shared<Image>(std::move(image)));
}

// A failed image leaves the table untouched, so the page gets either an id or an error text.
std::expected<nlohmann::json, std::string> make(const AppHandle& app, std::expected<Image, std::string> image) {
  if (!image) return std::unexpected(image.error());
  return with_id(app, std::move(*image));
}

std::expected<std::shared_ptr<Image>, std::string> image_of(const AppHandle& app, const Invocation& call) {
  auto rid = argument(call, "rid", Kind::number_unsigned);
  if (!rid) return std::unexpected(rid.error());
  auto image = app.resources().get<Image>(rid->get<ResourceId>());
  if (!image) return std::unexpected("no image with id " + rid->dump());
  return image;
}

}  // namespace

// The JSON type picks the source: a number is the id of a stored image, a string a path, an array
// the bytes of an encoded file, not bare pixels. A decoded image is not put into the resource
// table, so it lives as long as somebody holds the returned pointer. key serves the error texts
// alone.
std::expected<std::shared_ptr<Image>, std::string> image_argument(const AppHandle& app, const Invocation& call,
                                                                  const std::string& key,
                                                                  const nlohmann::json& value) {
  // A whole number may be held as signed or unsigned JSON. -1 fails both tests, is neither string
  // nor array, and ends in the error below.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    auto image = app.resources().get<Image>(value.get<ResourceId>());
    if (!image) return std::unexpected("no image with id " + value.dump());
    return image;
  }
  std::expected<Image, std::string> decoded = std::unexpected(std::string());
  if (value.is_string()) {
    decoded = image_from_path(value.get<std::string>());
  } else if (value.is_array()) {
    auto bytes = byte_array(call, key, value);
    if (!bytes) return std::unexpected(bytes.error());
    decoded = decode_image(*bytes);
  } else {
    return std::unexpected(invalid_argument(call, key, "expected an image id, the bytes of an image or a path"));
  }
  if (!decoded) return std::unexpected(decoded.error());
  return std::make_shared<Image>(std::move(*decoded));
}

bool image_command(const AppHandle& app, std::string_view command, Invocation& call) {
  if (command == "new") {
    auto width = argument(call, "width", Kind::number_unsigned);
    auto height = argument(call, "height", Kind::number_unsigned);
    if (!width) return answer(call, std::unexpected(width.error())), true;
    if (!height) return answer(call, std::unexpected(height.error())), true;
    auto image = empty_image(width->get<std::uint32_t>(), height->get<std::uint32_t>());
    // Optional initial pixels, exactly width x height x 4 of them.
    auto rgba = optional_argument(call, "rgba", Kind::array);
    if (!rgba) return answer(call, std::unexpected(rgba.error())), true;
    // With a bad size the pixels are skipped and make reports the size error. byte_array's cap
    // holds here as well, so 2048 x 2048, which needs 16777216 bytes, is the largest square that
    // can bring its own pixels.
    if (image && *rgba) {
      auto bytes = byte_array(call, "rgba", **rgba);
      if (!bytes) return answer(call, std::unexpected(bytes.error())), true;
      // empty_image has already sized the buffer, so its length is the expected count: 2 x 3
      // demands exactly 24 numbers.
      if (bytes->size() != image->rgba().size())
        return answer(call, std::unexpected(invalid_argument(call, "rgba", "expected width x height x 4 bytes"))), true;
      image = Image(image->width(), image->height(), std::move(*bytes));
    }
    answer(call, make(app, std::move(image)));
  } else if (command == "from_bytes") {
    // The bytes come as the raw body of the call or as the argument "bytes".
    if (call.payload.is_raw()) {
      const auto& raw = std::get<std::vector<std::uint8_t>>(call.payload.body);
      if (raw.size() > kMaxEncodedImage) return answer(call, std::unexpected("the image data is too large")), true;
      return answer(call, make(app, decode_image(raw))), true;
    }
    auto value = argument(call, "bytes", Kind::array);
    if (!value) return answer(call, std::unexpected(value.error())), true;
    auto bytes = byte_array(call, "bytes", *value);
    if (!bytes) return answer(call, std::unexpected(bytes.error())), true;
    answer(call, make(app, decode_image(*bytes)));
  } else if (command == "from_path") {
    auto path = argument(call, "path", Kind::string);
    if (!path) return answer(call, std::unexpected(path.error())), true;
    answer(call, make(app, image_from_path(path->get<std::string>())));
  } else if (command == "rgba") {
    // The bridge's answers are JSON text, so the pixels travel as an array
    // of numbers.
    auto image = image_of(app, call);
    if (!image) return answer(call, std::unexpected(image.error())), true;
    answer(call, nlohmann::json((*image)->rgba()));
  } else if (command == "size") {
    auto image = image_of(app, call);
    if (!image) return answer(call, std::unexpected(image.error())), true;
    answer(call, nlohmann::json{{"width", (*image)->width()}, {"height", (*image)->height()}});
  } else {
    return false;
  }
  return true;
}

// Returns true as soon as the work is handed over; the lambda gives the answer. It captures app by
// value so that it does not depend on the caller's reference if it runs after the return.
bool resources_command(const AppHandle& app, std::string_view command, Invocation& call) {
  if (command != "close") return false;
  // Closing a menu or a tray icon lets go of toolkit objects: main thread.
  on_main_thread(app, call, [app](Invocation& call) {
    auto rid = argument(call, "rid", Kind::number_unsigned);
    if (!rid) return answer(call, std::unexpected(rid.error()));
    if (!app.resources().close(rid->get<ResourceId>()))
      return answer(call, std::unexpected("no resource with id " + rid->dump()));
    answer(call, nullptr);
  });
  return true;
}

}  // namespace core
}  // namespace qv::framework
