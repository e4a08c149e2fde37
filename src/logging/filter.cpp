/*
 * Turns a text such as "info,app=debug" into a list of directives and decides from that list
 * whether an event is logged. parse() keeps the directives in the order of the text, and admits()
 * relies on that order to settle ties between targets of equal length. A filter without directives
 * admits nothing.
 */
#include "logging/filter.hpp"

#include <algorithm>
#include <cctype>

namespace qv::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, which a plain char can
           // hold, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The parsed level of a directive: a level, "off", or text that is neither.
struct ParsedLevel {
  bool valid = false;
  std::optional<Level> level;  // nullopt: "off"
};

ParsedLevel parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"error", Level::Error}};
  for (const auto& [name, level] : names)
    if (iequals(s, name)) return {true, level};
  if (iequals(s, "off")) return {true, std::nullopt};
  return {};
}

bool valid_target(std::string_view s) {
  // '=' is not among the allowed characters, nor are blanks, so a bare item with a blank inside it
  // fails the whole parse.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty items are skipped, so "info,,app=debug," gives two directives and an empty text gives
    // a filter with none.
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare level applies to every target; a bare target admits all levels.
      if (const ParsedLevel parsed = parse_level(item); parsed.valid) {
        // The empty target is a prefix of every target and the shortest possible, so any matching
        // named target overrides it. Level names are tried first: a bare "info" is always a level,
        // never a target.
        filter.directives_.push_back({"", parsed.level});
      } else if (valid_target(item)) {
        filter.directives_.push_back({std::string(item), Level::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim(item.substr(0, eq));
    // Only the first '=' splits the item: "a=b=info" leaves "b=info" as the level, which does not
    // parse.
    const ParsedLevel parsed = parse_level(trim(item.substr(eq + 1)));
    if (!parsed.valid || !valid_target(target)) return std::nullopt;
    filter.directives_.push_back({std::string(target), parsed.level});
  }
  return filter;
}

Filter Filter::shell_default() {
  Filter filter;
  filter.directives_.push_back({"quorvel_command_lib", Level::Info});
  return filter;
}

bool Filter::admits(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // A plain text prefix, with no regard to "::" borders: "app" matches "app::ui" and also
    // "apple".
    if (!target.starts_with(d.target)) continue;
    // The longest target wins; through >= the later of two equal ones does, so
    // "app=info,app=debug" admits Debug for "app".
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // Only the best match counts. With "info,app=off" an Error from "app::ui" is refused, although
  // the bare "info" would admit it. The comparison relies on Level being declared from least to
  // most severe.
  return best != nullptr && best->level.has_value() && level >= *best->level;
}

}  // namespace qv::log
