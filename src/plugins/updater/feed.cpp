/*
 * Turns the text of a release feed into a release to offer, no offer, or a message saying what is
 * wrong with the feed. read_feed checks the version, notes, date and the presence of "platforms"
 * even when nothing newer is offered. The target's own entry is read only once the version has
 * proved newer, and entries of other targets are not looked at. The signature is only required to
 * be text that is not empty; nothing here verifies it.
 */
#include "plugins/updater/feed.hpp"

#include <nlohmann/json.hpp>

namespace qv::plugins::updater {
namespace {

// True when exactly `count` decimal digits start at `at` and their value lies in low..high. Text
// that ends too soon gives false, so callers need no length check of their own: for "2026-13",
// digits(t, 5, 2, 1, 12) reads 13 and fails.
bool digits(std::string_view text, std::size_t at, std::size_t count, int low, int high) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= low && value <= high;
}

// The outer layer carries the error, the inner one absence; an explicit null counts as absent.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& feed, const char* key) {
  const auto it = feed.find(key);
  if (it == feed.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("the release feed's \"") + key + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

bool is_rfc3339(std::string_view t) {
  // The size test must stay ahead of the indexing: it covers every fixed position up to t[16] and
  // the t[19] read below. Second 60 is let through for leap seconds.
  if (!(digits(t, 0, 4, 0, 9999) && t.size() > 19 && t[4] == '-' && digits(t, 5, 2, 1, 12) && t[7] == '-' &&
        digits(t, 8, 2, 1, 31) && (t[10] == 'T' || t[10] == 't') && digits(t, 11, 2, 0, 23) && t[13] == ':' &&
        digits(t, 14, 2, 0, 59) && t[16] == ':' && digits(t, 17, 2, 0, 60)))
    return false;
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A dot needs at least one digit after it: "10:00:00.Z" is refused.
    if (at == start) return false;
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
  // An offset such as "+02:00" is exactly six characters; testing that first keeps t[at] and t[at
  // + 3] in range.
  return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && digits(t, at + 1, 2, 0, 23) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, 0, 59);
}

std::expected<std::optional<Release>, std::string> read_feed(std::string_view body, const util::SemVer& current,
                                                             std::string_view target) {
  const auto feed = nlohmann::json::parse(body, nullptr, false);
  if (feed.is_discarded()) return std::unexpected("the release feed is not valid JSON");
  if (!feed.is_object()) return std::unexpected("the release feed is not a JSON object");

  const auto version_it = feed.find("version");
  if (version_it == feed.end() || !version_it->is_string())
    return std::unexpected("the release feed has no \"version\" text");
  std::string_view version_text = version_it->get_ref<const std::string&>();
  // A tag-style "v4.3.0" is read as 4.3.0.
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = util::parse_semver(version_text);
  if (!version) return std::unexpected("the release feed's version is not a semantic version: " + version.error());

  auto notes = optional_text(feed, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(feed, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date && !is_rfc3339(**pub_date))
    return std::unexpected("the release feed's \"pub_date\" is not an RFC 3339 date");

  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object())
    return std::unexpected("the release feed has no \"platforms\" object");

  // Precedence as SemVer defines it: build metadata does not make a release
  // newer.
  util::SemVer offered = *version;
  util::SemVer running = current;
  // Only the copies lose their build metadata; the returned Release keeps it. 4.3.0+2 is thus no
  // update for 4.3.0+1.
  offered.build.clear();
  running.build.clear();
  if (offered <= running) return std::nullopt;
  const auto entry = platforms->find(std::string(target));
  // A release that was not built for this target is no error, just no offer.
  if (entry == platforms->end()) return std::nullopt;
  if (!entry->is_object()) return std::unexpected("the release feed's entry for " + std::string(target) + " is not an object");
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return std::unexpected("the release feed's entry for " + std::string(target) + " has no \"url\"");
  if (signature == entry->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return std::unexpected("the release feed's entry for " + std::string(target) + " has no \"signature\"");

  return Release{std::move(*version), std::move(*notes), std::move(*pub_date), std::string(target),
                 url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace qv::plugins::updater
