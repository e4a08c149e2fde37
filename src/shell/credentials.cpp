/*
 * Searches a fixed list of files for stored Claude credentials and reduces the first usable one to
 * a summary. import_claude_credentials drives it: a candidate that exists is read as UTF-8,
 * parsed, and handed to summarize_claude_credentials, which picks a root value and runs the
 * recursive key searches below it. Those searches rely on parse_json_document having limited the
 * nesting, since they recurse once per level. An absent file, bad JSON or a file without token
 * keys moves the search on, while a file that cannot be read ends it.
 */
#include "shell/credentials.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/regular_file.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

constexpr std::array<std::string_view, 4> kAccessNames{"access", "access_token", "oauth_access_token", "token"};
constexpr std::array<std::string_view, 3> kRefreshNames{"refresh", "refresh_token", "oauth_refresh_token"};
constexpr std::array<std::string_view, 4> kExpiryNames{"expires", "expires_at", "expiry", "expiration"};
constexpr std::array<std::string_view, 5> kAccountNames{"email", "account", "account_email", "login", "username"};

constexpr std::size_t kMaxJsonDepth = 128;

bool key_matches(std::string_view key, KeyList keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view name) { return util::ascii_iequals(key, name); });
}

// True when arrays and objects nest deeper than `limit` anywhere in the text.
// Only brackets outside strings count.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The byte after a backslash is passed over, so an escaped quotation mark does not end the
      // string and the second of two backslashes escapes nothing.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // With a limit of 128, the 128th open bracket passes and the 129th returns true.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Guarded by depth > 0 because a stray closing bracket would wrap the unsigned counter round
      // to a huge value.
      --depth;
    }
  }
  return false;
}

// The JSON reader's message without its internal prefix and without the
// excerpt of the input it quotes after "last read": that excerpt may be part
// of a token.
std::string describe_parse_error(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  if (const auto cut = what.find("; last read:"); cut != std::string_view::npos) what = what.substr(0, cut);
  return std::string(what);
}

bool ends_with_auth_file(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 4> kTail{".local", "share", "quorvel-go", "auth.json"};
  // Comparing whole path components, not characters, keeps a folder such as my.local from passing
  // for .local.
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  if (parts.size() < kTail.size()) return false;
  for (std::size_t i = 0; i < kTail.size(); ++i) {
    if (parts[parts.size() - kTail.size() + i] != std::filesystem::path(kTail[i])) return false;
  }
  return true;
}

// Last modification in milliseconds since 1970-01-01 UTC; none for an
// earlier time or unreadable metadata.
std::optional<std::string> modified_ms(const std::filesystem::path& path) {
  std::error_code ec;
  const auto ftime = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto sys = std::chrono::file_clock::to_sys(ftime);
  const auto since = sys.time_since_epoch();
  // Must come before the cast, which truncates toward zero: a time half a millisecond before 1970
  // would otherwise turn into 0 and be reported as a valid time.
  if (since < decltype(since)::zero()) return std::nullopt;
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

const KeyList kAccessKeys{kAccessNames};
const KeyList kRefreshKeys{kRefreshNames};
const KeyList kExpiryKeys{kExpiryNames};
const KeyList kAccountKeys{kAccountNames};

// Stops at the first match and does not look at the value, so {"token": null} counts here although
// find_credential_string would return nothing for it.
bool has_credential_key(const nlohmann::json& value, KeyList keys) {
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if (key_matches(key, keys) || has_credential_key(child, keys)) return true;
    }
    return false;
  }
  if (value.is_array()) {
    return std::any_of(value.begin(), value.end(), [&](const auto& e) { return has_credential_key(e, keys); });
  }
  return false;
}

// Objects are walked in the sorted key order of nlohmann::json, so {"expiration": 1, "expires": 2}
// gives "1" although kExpiryNames lists "expires" first. A nested match under an earlier key also
// wins over a later match at this level.
std::optional<std::string> find_credential_string(const nlohmann::json& value, KeyList keys) {
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if (key_matches(key, keys)) {
        if (child.is_string()) return child.get<std::string>();
        if (child.is_number() || child.is_boolean()) return child.dump();
        // Null, arrays and objects give nothing and are not searched.
        continue;
      }
      if (auto found = find_credential_string(child, keys)) return found;
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    for (const auto& e : value) {
      if (auto found = find_credential_string(e, keys)) return found;
    }
  }
  return std::nullopt;
}

void collect_token_fields(const nlohmann::json& value, std::vector<std::string>& fields) {
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      // Names are stored as the file spells them; the lower-case copy serves for comparison.
      // "token" may stand anywhere in the name, so maxTokens is collected, while "expires" must be
      // the whole name, so expires_at is not. Repeats are kept, and summarize_claude_credentials
      // removes them.
      const std::string lower = util::ascii_lower(key);
      if (lower.find("token") != std::string::npos || lower == "access" || lower == "refresh" || lower == "expires")
        fields.push_back(key);
      collect_token_fields(child, fields);
    }
  } else if (value.is_array()) {
    for (const auto& e : value) collect_token_fields(e, fields);
  }
}

std::optional<ClaudeImportResult> summarize_claude_credentials(const std::filesystem::path& path,
                                                               const nlohmann::json& value) {
  // Points into value, so nothing is copied. The first of the three keys present wins whatever it
  // holds; with none of them, or a document that is not an object, the whole document is searched.
  const nlohmann::json* root = &value;
  if (value.is_object()) {
    for (const char* key : {"anthropic", "claude", "credentials"}) {
      if (auto it = value.find(key); it != value.end()) {
        root = &*it;
        break;
      }
    }
  }

  std::vector<std::string> fields;
  collect_token_fields(*root, fields);
  // std::unique drops just adjacent equals, so the sort has to come first.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());

  ClaudeImportResult r;
  r.has_access_token = has_credential_key(*root, kAccessKeys);
  r.has_refresh_token = has_credential_key(*root, kRefreshKeys);
  if (!r.has_access_token && !r.has_refresh_token) return std::nullopt;

  r.source = display_path(path);
  r.provider = "anthropic";
  // The location is tested before the content, so an auth.json at that place is labelled
  // quorvel_auth even when it has an "anthropic" key.
  if (ends_with_auth_file(path)) r.format = "quorvel_auth";
  else if (value.is_object() && value.contains("anthropic")) r.format = "provider_auth";
  else r.format = "claude_credentials";
  r.expires_at = find_credential_string(*root, kExpiryKeys);
  r.account = find_credential_string(*root, kAccountKeys);
  r.token_fields = std::move(fields);
  r.modified_ms = modified_ms(path);
  return r;
}

// The order decides which file wins when several are usable. The closing message of
// import_claude_credentials spells out the same four paths as text, so a change here needs one
// there too.
std::vector<std::filesystem::path> claude_credential_candidates(const std::filesystem::path& home) {
  return {
      home / ".quorvel-go" / "claude_credentials.json",
      home / ".local" / "share" / "quorvel-go" / "auth.json",
      home / ".claude" / ".credentials.json",
      home / ".config" / "claude" / "claude_credentials.json",
  };
}

std::expected<ClaudeImportResult, std::string> import_claude_credentials() {
  const auto home = platform::home_dir();
  if (!home) return std::unexpected("Could not determine home directory");

  // The first error met is the one reported; later ones do not replace it.
  std::optional<std::string> remembered;
  for (const auto& path : claude_credential_candidates(*home)) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) continue;

    auto text = read_utf8_file(path);
    // Unlike a parse failure, a read failure returns at once, so later candidates are not tried
    // and an error remembered earlier is dropped.
    if (!text) return std::unexpected("Failed to read " + display_path(path) + ": " + text.error());

    auto value = parse_json_document(*text);
    if (!value) {
      if (!remembered) remembered = "Failed to parse " + display_path(path) + " as JSON: " + value.error();
      continue;
    }
    if (auto result = summarize_claude_credentials(path, *value)) return std::move(*result);
    if (!remembered) remembered = "No Claude credentials found in " + display_path(path);
  }
  if (remembered) return std::unexpected(std::move(*remembered));
  return std::unexpected(
      "No Claude credentials found. Checked ~/.quorvel-go/claude_credentials.json, "
      "~/.local/share/quorvel-go/auth.json, ~/.claude/.credentials.json, and "
      "~/.config/claude/claude_credentials.json");
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  // Only a regular file is read, and only so much of it: a FIFO or a link
  // to an endless device at a candidate's place must not hold the check.
  auto bytes = platform::read_regular_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error().message));
  if (!util::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

std::expected<nlohmann::json, std::string> parse_json_document(std::string_view text) {
  // Checked first, so a text that is too deep gets this message even if it also has a syntax
  // error.
  if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(std::string("recursion limit exceeded"));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(describe_parse_error(e.what()));
  }
}

std::string display_path(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

}  // namespace qv::shell
