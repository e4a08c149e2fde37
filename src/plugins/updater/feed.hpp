#pragma once
// The release feed: a JSON object naming the newest version, its notes and
// publication date, and per target the download's URL and minisign
// signature.
//
//   {"version": "4.3.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/semver.hpp"

namespace qv::plugins::updater {

struct Release {
  util::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as the feed wrote it
  std::string target;     // the feed's key for this build, e.g. "linux-x86_64"
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

// The release that the feed offers to `target` when it is newer than
// `current`; none when it is not newer or the feed has no entry for the
// target. A feed that does not have this shape is an error.
std::expected<std::optional<Release>, std::string> read_feed(std::string_view body, const util::SemVer& current,
                                                             std::string_view target);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "T" and "Z" in either case.
bool is_rfc3339(std::string_view text);

}  // namespace qv::plugins::updater
