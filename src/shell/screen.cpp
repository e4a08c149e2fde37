#include "shell/screen.hpp"

namespace qv::shell {

std::expected<std::string, std::string> capture_screen(const std::string& /*mode*/) {
  return std::unexpected("Screen capture is only supported on macOS");
}

}  // namespace qv::shell
