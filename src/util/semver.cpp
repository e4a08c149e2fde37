#include "util/semver.hpp"

#include <algorithm>

namespace qv::util {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string describe_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static const char* hex = "0123456789abcdef";
  return std::string("byte 0x") + hex[u >> 4] + hex[u & 0xF];
}

// Reads one numeric component at `pos`: digits only, no leading zero, at most
// u64::MAX.
std::expected<std::uint64_t, std::string> read_number(std::string_view text, std::size_t& pos,
                                                      std::string_view what) {
  if (pos >= text.size())
    return std::unexpected("unexpected end of input while parsing " + std::string(what));
  if (!is_digit(text[pos]))
    return std::unexpected("unexpected character " + describe_char(text[pos]) + " while parsing " +
                           std::string(what));
  const std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const std::uint64_t d = static_cast<std::uint64_t>(text[pos] - '0');
    if (value > (UINT64_MAX - d) / 10)
      return std::unexpected("value of " + std::string(what) + " exceeds u64::MAX");
    value = value * 10 + d;
    ++pos;
  }
  if (pos - start > 1 && text[start] == '0')
    return std::unexpected("invalid leading zero in " + std::string(what));
  return value;
}

// Reads dot-separated identifiers up to `stop` (or the end). Numeric
// identifiers of the pre-release may not carry leading zeros; build
// identifiers may.
std::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view text, std::size_t& pos,
                                                                      char stop, bool pre_release) {
  const std::string what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  while (true) {
    const std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    std::string_view ident = text.substr(start, pos - start);
    if (ident.empty()) {
      if (pos < text.size() && text[pos] != '.' && text[pos] != stop)
        return std::unexpected("unexpected character " + describe_char(text[pos]) + " in " + what);
      return std::unexpected("empty identifier segment in " + what);
    }
    if (pre_release && all_digits(ident) && ident.size() > 1 && ident[0] == '0')
      return std::unexpected("invalid leading zero in " + what);
    out.emplace_back(ident);
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    if (pos == text.size() || text[pos] == stop) return out;
    return std::unexpected("unexpected character " + describe_char(text[pos]) + " in " + what);
  }
}

// Numeric strings without leading zeros compare by length, then by text.
// Build identifiers may have leading zeros: those compare by value first and
// by their text last, so that "01" and "1" still differ.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
  };
  const std::string_view va = strip(a), vb = strip(b);
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  if (auto c = va.compare(vb) <=> 0; c != 0) return c;
  return a.compare(b) <=> 0;
}

// Identifiers one by one: numeric ones numerically and below alphanumeric
// ones, alphanumeric ones in ASCII order; a longer list ranks above a list
// that is its beginning.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) c = compare_numeric(a[i], b[i]);
    else if (na) c = std::strong_ordering::less;
    else if (nb) c = std::strong_ordering::greater;
    else c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release ranks above the same one with it.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata carries no precedence; it only breaks the tie so that
  // versions differing there are not equal. No metadata ranks lowest.
  return compare_identifiers(a.build, b.build);
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semantic version");
  SemVer v;
  std::size_t pos = 0;
  const auto dot = [&](std::string_view after) -> std::expected<void, std::string> {
    if (pos >= text.size()) return std::unexpected("unexpected end of input after " + std::string(after));
    if (text[pos] != '.')
      return std::unexpected("unexpected character " + describe_char(text[pos]) + " after " + std::string(after));
    ++pos;
    return {};
  };
  auto major = read_number(text, pos, "major version number");
  if (!major) return std::unexpected(major.error());
  v.major = *major;
  if (auto d = dot("major version number"); !d) return std::unexpected(d.error());
  auto minor = read_number(text, pos, "minor version number");
  if (!minor) return std::unexpected(minor.error());
  v.minor = *minor;
  if (auto d = dot("minor version number"); !d) return std::unexpected(d.error());
  auto patch = read_number(text, pos, "patch version number");
  if (!patch) return std::unexpected(patch.error());
  v.patch = *patch;
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto pre = read_identifiers(text, pos, '+', true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    auto build = read_identifiers(text, pos, '\0', false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  if (pos < text.size())
    return std::unexpected("unexpected character " + describe_char(text[pos]) + " after patch version number");
  return v;
}

}  // namespace qv::util
