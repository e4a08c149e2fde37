/*
 * Renders one event as a line of text, with terminal styles around some of its parts when `ansi`
 * is set. The text is the same with and without styles; only the escape sequences differ.
 */
#include "logging/line_format.hpp"

#include <cstdio>
#include <ctime>

namespace qv::log {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

}  // namespace

std::string format_utc_timestamp(std::chrono::system_clock::time_point when) {
  // Rounding down, not towards zero, keeps the fraction between 0 and 999999 for times before 1970
  // too: -0.25 s becomes second -1 plus 750000 microseconds.
  const auto micros = std::chrono::floor<std::chrono::microseconds>(when);
  const auto secs = std::chrono::floor<std::chrono::seconds>(micros);
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, whereas gmtime may share one between threads that log at
  // the same time.
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>((micros - secs).count()));
  return buf;
}

std::string format_line(const Event& event, std::chrono::system_clock::time_point when, bool ansi) {
  std::string line;
  line.reserve(128 + event.message.size());
  // Each styled piece ends with a reset, so no style runs on into the text after it.
  const auto put = [&](std::string_view style, std::string_view text) {
    if (ansi) line += style;
    line += text;
    if (ansi) line += kReset;
  };
  put(kDim, format_utc_timestamp(when));
  line += ' ';
  const std::string_view level = level_name(event.level);
  // Pads on the left to the width of the longest name: " INFO" and "ERROR" both take five columns.
  // The padding stays outside the colour.
  if (level.size() < 5) line.append(5 - level.size(), ' ');
  put(level_colour(event.level), level);
  line += ' ';
  for (const auto& span : event.spans) {
    put(kBold, span);
    line += ": ";
  }
  put(kDim, event.target);
  line += ": ";
  line += event.message;
  for (const auto& field : event.fields) {
    line += ' ';
    put(kItalic, field.name);
    line += '=';
    line += field.value;
  }
  // The line brings its own newline, because the writer joins queued lines with nothing between
  // them.
  line += '\n';
  return line;
}

}  // namespace qv::log
