#pragma once
// Semantic versions as SemVer 2.0.0 writes them (major.minor.patch, optional
// pre-release identifiers after "-", optional build metadata after "+"), with
// a strict parser and a total order: SemVer precedence first, then the build
// metadata as a last tie-break, so that two versions compare equal only when
// they are written the same.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::util {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata identifiers, in order

  // The usual text form, e.g. "1.4.2" or "1.4.2-beta.1+build.5".
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Parses the whole text as one version; nothing may stand before or after it.
// The error describes what is wrong and where.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace qv::util
