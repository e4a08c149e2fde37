#pragma once
// A filter of target=level directives. An event is admitted when the most
// specific directive whose target is a prefix of the event's target admits
// its level; what no directive names is not admitted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace qv::log {

class Filter {
 public:
  struct Directive {
    std::string target;           // empty: every target
    std::optional<Level> level;   // nullopt: "off"
  };

  // Parses a comma-separated directive list; nullopt when any directive does
  // not parse.
  static std::optional<Filter> parse(std::string_view text);
  // The shell's default: INFO and above for its own module paths, nothing else.
  static Filter shell_default();

  bool admits(Level level, std::string_view target) const;

 private:
  std::vector<Directive> directives_;
};

}  // namespace qv::log
