#pragma once
// The check of existing Claude credential files: the first usable file among
// four known places in the home folder is read and summarised (key names, two
// flags, a few plain values). Nothing is copied or written, and no value held
// under an access or refresh key ever reaches the answer, an error or a log.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace qv::shell {

// The answer, ClaudeImportResult, and its wire form are among the shared
// types (shell/types.hpp).

// The key lists. A key matches a list when it equals one of its names with
// the letters A to Z compared without regard to case.
using KeyList = std::span<const std::string_view>;
extern const KeyList kAccessKeys;
extern const KeyList kRefreshKeys;
extern const KeyList kExpiryKeys;
extern const KeyList kAccountKeys;

// True when a key of `keys` occurs anywhere in `value`, whatever its value.
bool has_credential_key(const nlohmann::json& value, KeyList keys);
// The first value under a key of `keys`, depth-first in key order, as text.
std::optional<std::string> find_credential_string(const nlohmann::json& value, KeyList keys);
// Appends the token-like key names found anywhere in `value`.
void collect_token_fields(const nlohmann::json& value, std::vector<std::string>& fields);

// The summary of one parsed file; none when it holds neither an access nor a
// refresh key under its credential root.
std::optional<ClaudeImportResult> summarize_claude_credentials(const std::filesystem::path& path,
                                                               const nlohmann::json& value);

// The four candidate files under `home`, in the order they are tried.
std::vector<std::filesystem::path> claude_credential_candidates(const std::filesystem::path& home);

// The command `import_claude_credentials`.
std::expected<ClaudeImportResult, std::string> import_claude_credentials();

// Helpers shared with the long-lived token import, which writes one of the
// candidate files.

// Reads a whole file as UTF-8 text; the error is the cause alone.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);
// Parses one JSON document into a key-ordered value. The error describes the
// problem and where it lies, without quoting the text (which may hold
// secrets). Nesting deeper than 128 levels is refused so that no later walk
// over the value can exhaust the stack.
std::expected<nlohmann::json, std::string> parse_json_document(std::string_view text);
// A path as text, with anything that is not valid Unicode replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace qv::shell
