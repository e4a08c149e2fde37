/*
 * Turns shortcut text into modifier flags and a key; modifiers match in any letter case and order,
 * and repeats are harmless.
 */
#include "framework/accelerator.hpp"

#include <vector>

#include "util/text.hpp"

namespace qv::framework {

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing "+" still yields an empty last part: "Ctrl+"
  // gives "Ctrl" and "", which is rejected below as a missing key.
  while (start <= text.size()) {
    const auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  Accelerator accel;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = util::ascii_lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
      accel.control = true;
    } else if (m == "shift") {
      accel.shift = true;
    } else if (m == "alt" || m == "option") {
      accel.alt = true;
    } else if (m == "super" || m == "cmd" || m == "command" || m == "meta") {
      accel.super = true;
    } else {
      // An empty part lands here too, so "+Q" and "Ctrl++Q" yield nothing.
      return std::nullopt;
    }
  }
  // Copied, because the parts only view the caller's text.
  accel.key = std::string(parts.back());
  accel.key_lower = util::ascii_lower(accel.key);
  return accel;
}

}  // namespace qv::framework
