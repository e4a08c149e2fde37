#pragma once
// The import of a long-lived Anthropic access token: the user puts the token
// into ~/secrets/anthropic-long-lived-token.env as ANTHROPIC_ACCESS_TOKEN=...,
// and the import writes it into the local server's auth file as the OAuth
// entry of the provider "anthropic". Its messages are German, as the sign-in
// page that shows them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

// The vendor's token formats. The values are settings, not logic: the import
// receives them and only compares and quotes them.
struct TokenFormat {
  // Every token must begin with it (two lower-case letters and a hyphen).
  std::string key_prefix = "sk-";
  // Quoted in the message about a token of the wrong form.
  std::string vendor_prefix = "sk-ant-";
  // Quoted in the messages about a missing file or a missing line.
  std::string long_lived_prefix = "sk-ant-oat01-";
};

// The token of one line of the token file, or none.
std::optional<std::string> parse_token_line(std::string_view line);

// The auth file under `home`: ~/.local/share/quorvel-go/auth.json.
std::filesystem::path auth_file_path(const std::filesystem::path& home);
// The token file under `home`: ~/secrets/anthropic-long-lived-token.env.
std::filesystem::path token_file_path(const std::filesystem::path& home);

// The command `import_anthropic_long_lived_token`: success carries no value
// (null on the wire).
std::expected<void, std::string> import_anthropic_long_lived_token(const TokenFormat& format = {});

}  // namespace qv::shell
