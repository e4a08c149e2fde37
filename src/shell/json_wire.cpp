/*
 * Writes strings as JSON text, words values for error messages, and reads JSON text step by step
 * through TextReader. A caller uses read_scalar_or_peek, which stops at an array or object, then
 * open, then next_key or next_element with a value read after a true answer, and finally close;
 * read_value goes through content the caller does not need. These methods share the position and
 * the nesting depth, and neither is rewound after a failure, so the first error has to end the
 * reading. Refusals carry a byte offset that with_position turns into a line and column.
 */
#include "shell/json_wire.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace qv::shell::wire {
namespace {

// Length of the well-formed UTF-8 sequence that starts at `i`, or 0 when the
// bytes there are not one (overlong forms, surrogates and code points past
// U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // i must lie inside s, since the first byte is read unchecked. The second byte gets its own
  // range, lo to hi, which is where the special cases fall out: E0 80 80 (overlong) fails because
  // E0 needs at least A0 next, ED A0 80 (U+D800) because ED allows at most 9F, and F4 90 80 80
  // (U+110000) because F4 allows at most 8F.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Has to precede the reads below: a sequence cut off by the end of the text yields 0 and not an
  // access past it.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}


int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string describe_float(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  // to_chars writes 5.0 as "5", which would read like an integer, so ".0" is added. A point, an
  // exponent, or the n of inf and nan shows that the text already differs from one, as in 1e+30.
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        // One U+FFFD stands for one bad byte, and decoding resumes at the next: E2 82 41 becomes
        // two U+FFFD followed by A.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string describe(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + describe_float(value.get<double>()) + "`";
    case T::string: return "string \"" + value.get_ref<const std::string&>() + "\"";
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "bytes";
    case T::null:
    case T::discarded: break;
  }
  return "null";
}

std::string describe(const Met& value) {
  switch (value.kind) {
    case Met::Kind::Null: return "null";
    case Met::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Met::Kind::Int: return "integer `" + std::to_string(value.int_value) + "`";
    case Met::Kind::Uint: return "integer `" + std::to_string(value.uint_value) + "`";
    case Met::Kind::Float: return "floating point `" + describe_float(value.float_value) + "`";
    case Met::Kind::String: return "string \"" + value.text + "\"";
    case Met::Kind::Sequence: return "sequence";
    case Met::Kind::Map: return "map";
  }
  return "null";
}

std::string with_position(std::string_view text, const ReadError& error) {
  const std::size_t offset = std::min(error.offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  const std::size_t column = offset - line_start + 1;
  return error.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void TextReader::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

TextReader::Result<std::string> TextReader::read_string() {
  // The caller has checked that the mark is there. On success the position ends just past the
  // closing mark, which is why read_scalar_or_peek takes pos_ - 1 as the string's last byte.
  ++pos_;  // the opening quotation mark
  std::string out;
  for (;;) {
    const int c = peek();
    if (c < 0) return std::unexpected(error_here("EOF while parsing a string"));
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text_, pos_);
      if (len == 0) return std::unexpected(error_here("invalid unicode code point"));
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    const int e = peek();
    if (e < 0) return std::unexpected(error_here("EOF while parsing a string"));
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': break;
      default: return std::unexpected(error_here("invalid escape"));
    }
    ++pos_;
    if (e != 'u') continue;
    // Moves one byte per accepted digit, so an error names the first byte that is not a hex digit.
    // The digits 00e9 give 0xE9.
    const auto read_hex4 = [&]() -> Result<std::uint32_t> {
      std::uint32_t value = 0;
      for (int k = 0; k < 4; ++k) {
        const int h = peek();
        if (h < 0) return std::unexpected(error_here("EOF while parsing a string"));
        const int v = hex_value(h);
        if (v < 0) return std::unexpected(error_here("invalid escape"));
        value = value * 16 + static_cast<std::uint32_t>(v);
        ++pos_;
      }
      return value;
    };
    auto first = read_hex4();
    if (!first) return std::unexpected(first.error());
    std::uint32_t cp = *first;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error_here("invalid unicode code point"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A leading surrogate has meaning only together with a trailing one in the very next escape.
      // At the end of the text substr is empty, which counts as a missing partner too.
      if (text_.substr(pos_, 2) != "\\u") return std::unexpected(error_here("lone leading surrogate in hex escape"));
      pos_ += 2;
      auto second = read_hex4();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    util::append_utf8(out, static_cast<char32_t>(cp));
  }
}

TextReader::Result<Met> TextReader::read_number() {
  const std::size_t start = pos_;
  const auto fail_here = [&]() -> Result<Met> {
    return std::unexpected(error_here(peek() < 0 ? "EOF while parsing a value" : "invalid number"));
  };
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (!is_digit(peek())) return fail_here();
  if (peek() == '0') {
    ++pos_;
    if (is_digit(peek())) return std::unexpected(error_here("invalid number"));
  } else {
    while (is_digit(peek())) ++pos_;
  }
  bool integral = true;
  if (peek() == '.') {
    integral = false;
    ++pos_;
    if (!is_digit(peek())) return fail_here();
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!is_digit(peek())) return fail_here();
    while (is_digit(peek())) ++pos_;
  }
  const std::string_view digits = text_.substr(start, pos_ - start);
  Met met;
  met.at = pos_ - 1;
  // Numbers without a point or exponent keep their exact value while they fit: 5 becomes Uint and
  // -5 becomes Int. 18446744073709551616 is one past the unsigned range, from_chars reports that,
  // and the code below reads it as Float.
  if (integral) {
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    if (negative) {
      std::int64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
        met.kind = Met::Kind::Int;
        met.int_value = v;
        return met;
      }
    } else {
      std::uint64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
        met.kind = Met::Kind::Uint;
        met.uint_value = v;
        return met;
      }
    }
    // Integers beyond 64 bits are read as floating point, as JSON numbers are.
  }
  const std::string copy(digits);
  const double v = std::strtod(copy.c_str(), nullptr);
  // Points at the start of the number, unlike the errors above. 1e400 is refused here, while
  // 1e-400 is not infinite and passes as a tiny value or zero.
  if (std::isinf(v)) return std::unexpected(ReadError{"number out of range", start});
  met.kind = Met::Kind::Float;
  met.float_value = v;
  return met;
}

// What follows the word is not looked at: truex is read as true, and the x is left for the next
// read.
TextReader::Result<void> TextReader::read_ident(std::string_view rest) {
  for (char want : rest) {
    const int c = peek();
    if (c < 0) return std::unexpected(error_here("EOF while parsing a value"));
    if (c != static_cast<unsigned char>(want)) return std::unexpected(error_here("expected ident"));
    ++pos_;
  }
  return {};
}

TextReader::Result<Met> TextReader::read_scalar_or_peek() {
  skip_ws();
  const int c = peek();
  Met met;
  switch (c) {
    case -1: return std::unexpected(error_here("EOF while parsing a value"));
    case '[':
    case '{':
      // The bracket is left unread so that open can consume it and count the level.
      met.kind = c == '[' ? Met::Kind::Sequence : Met::Kind::Map;
      met.at = pos_;
      return met;
    case '"': {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      met.kind = Met::Kind::String;
      met.text = std::move(*text);
      met.at = pos_ - 1;
      return met;
    }
    case 't':
    case 'f':
    case 'n': {
      ++pos_;
      auto ok = read_ident(c == 't' ? "rue" : c == 'f' ? "alse" : "ull");
      if (!ok) return std::unexpected(ok.error());
      met.kind = c == 'n' ? Met::Kind::Null : Met::Kind::Bool;
      met.boolean = c == 't';
      met.at = pos_ - 1;
      return met;
    }
    default:
      if (c == '-' || is_digit(c)) return read_number();
      return std::unexpected(error_here("expected value"));
  }
}

TextReader::Result<Met> TextReader::read_value() {
  auto met = read_scalar_or_peek();
  if (!met) return met;
  if (met->kind == Met::Kind::Sequence || met->kind == Met::Kind::Map) {
    if (auto skipped = skip_composite(); !skipped) return std::unexpected(skipped.error());
  }
  return met;
}

TextReader::Result<void> TextReader::skip_composite() {
  // The content is dropped but still checked, so a syntax error deep inside is reported.
  // read_value and this method call each other once per nesting level, which the limit in open
  // keeps bounded.
  const char bracket = text_[pos_];
  if (auto opened = open(bracket); !opened) return opened;
  bool first = true;
  if (bracket == '[') {
    for (;;) {
      auto more = next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      first = false;
      if (auto v = read_value(); !v) return std::unexpected(v.error());
    }
  } else {
    std::string key;
    for (;;) {
      auto more = next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      first = false;
      if (auto v = read_value(); !v) return std::unexpected(v.error());
    }
  }
  // next_element and next_key consume the closing bracket but leave the depth alone, so close has
  // to balance open here; without it, sibling arrays would add up to the limit.
  close();
  return {};
}

TextReader::Result<void> TextReader::open(char bracket) {
  if (peek() != static_cast<unsigned char>(bracket)) return std::unexpected(error_here("expected value"));
  if (depth_ >= kMaxDepth) return std::unexpected(error_here("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  return {};
}

TextReader::Result<bool> TextReader::next_key(bool first, std::string& key) {
  skip_ws();
  int c = peek();
  // Covers both the empty object and the end after a member. first tells whether a comma must come
  // before the next key, so the caller passes true until one member has been read.
  if (c == '}') {
    ++pos_;
    return false;
  }
  if (c < 0) return std::unexpected(error_here("EOF while parsing an object"));
  if (!first) {
    if (c != ',') return std::unexpected(error_here("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    c = peek();
    // In {"a":1,} the comma has been consumed, so the brace found here is an error and not the
    // end.
    if (c == '}') return std::unexpected(error_here("trailing comma"));
    if (c < 0) return std::unexpected(error_here("EOF while parsing an object"));
  }
  if (c != '"') return std::unexpected(error_here("key must be a string"));
  auto text = read_string();
  if (!text) return std::unexpected(text.error());
  key = std::move(*text);
  skip_ws();
  c = peek();
  if (c < 0) return std::unexpected(error_here("EOF while parsing an object"));
  if (c != ':') return std::unexpected(error_here("expected `:`"));
  ++pos_;
  return true;
}

TextReader::Result<bool> TextReader::next_element(bool first) {
  skip_ws();
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (c < 0) return std::unexpected(error_here("EOF while parsing a list"));
  // The element itself is not looked at: in [,1] the value read that follows reports the comma.
  if (first) return true;
  if (c != ',') return std::unexpected(error_here("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (peek() == ']') return std::unexpected(error_here("trailing comma"));
  return true;
}

TextReader::Result<void> TextReader::end_array() {
  skip_ws();
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c < 0) return std::unexpected(error_here("EOF while parsing a list"));
  // After one wanted element, [1,2] fails at the 2, because the comma is stepped over first, and
  // [1,] is told apart as a trailing comma. Success leaves the depth for close to lower.
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (peek() == ']') return std::unexpected(error_here("trailing comma"));
  }
  return std::unexpected(error_here("trailing characters"));
}

TextReader::Result<void> TextReader::end_of_text() {
  skip_ws();
  // For {} x the offset is 3, the first stray byte after the white space.
  if (pos_ < text_.size()) return std::unexpected(error_here("trailing characters"));
  return {};
}

}  // namespace qv::shell::wire
