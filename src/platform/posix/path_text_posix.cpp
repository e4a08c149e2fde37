#include "platform/path_text.hpp"

#include "util/text.hpp"

namespace qv::platform {

// Paths are bytes here: shown as UTF-8 where they are, taken as they come.
std::string path_to_utf8(const std::filesystem::path& path) { return util::utf8_lossy(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace qv::platform
