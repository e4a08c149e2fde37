#include "shell/token_import.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"
#include "shell/credentials.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

constexpr std::string_view kTokenKey = "ANTHROPIC_ACCESS_TOKEN";
// The token has no refresh token of its own; the server expects the member
// all the same and is given this fixed marker.
constexpr std::string_view kNoRefreshMarker = "jnplcqm-dbyn-udpvi-rb-ohofhjm";
constexpr std::int64_t kTokenLifetimeMs = 31'536'000'000;  // 365 days of 24 hours
constexpr std::size_t kExcerptBytes = 12;

std::string missing_file_message(const TokenFormat& f) {
  return "Datei `~/secrets/anthropic-long-lived-token.env` nicht gefunden. Erstelle die Datei mit Inhalt `" +
         std::string(kTokenKey) + "=\"" + f.long_lived_prefix +
         "...\"` (Token aus dem Anthropic-Konsolen-OAuth-Flow oder dem Billing-Proxy auf dem VPS).";
}

std::string missing_line_message(const TokenFormat& f) {
  return "Kein `" + std::string(kTokenKey) + "` in der Datei gefunden. Erwartet: `" + std::string(kTokenKey) +
         "=\"" + f.long_lived_prefix + "...\"`.";
}

// At most the first 12 bytes of the token, cut back to the start of a
// character when the 12th byte lies inside one.
std::string_view excerpt(std::string_view token) {
  std::size_t n = std::min(token.size(), kExcerptBytes);
  if (n < token.size()) {
    while (n > 0 && (static_cast<unsigned char>(token[n]) & 0xC0) == 0x80) --n;
  }
  return token.substr(0, n);
}

std::string wrong_form_message(const TokenFormat& f, std::string_view token) {
  return "Token hat ein unerwartetes Format (erwartet `" + f.vendor_prefix + "...`). Gefunden: `" +
         std::string(excerpt(token)) + "\u2026`";
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Milliseconds since 1970-01-01 UTC plus the token's lifetime; 0 when the
// clock reads a time before 1970.
std::int64_t expiry_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since < decltype(since)::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + kTokenLifetimeMs;
}

// The auth file as it stands, or an empty object when there is none yet. A
// file that holds anything but a JSON object is refused rather than replaced:
// it may hold other providers' credentials in a form we cannot keep.
std::expected<nlohmann::json, std::string> load_auth_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return nlohmann::json::object();
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected("auth.json konnte nicht gelesen werden: " + text.error());
  auto value = parse_json_document(*text);
  if (!value)
    return std::unexpected("auth.json ist kein gültiges JSON und wurde nicht verändert: " + value.error());
  if (!value->is_object())
    return std::unexpected(std::string("auth.json enthält kein JSON-Objekt und wurde nicht verändert"));
  return std::move(*value);
}

}  // namespace

std::optional<std::string> parse_token_line(std::string_view line) {
  const std::string_view trimmed = util::trim_unicode(line);
  const std::string prefix = std::string(kTokenKey) + "=";
  if (!trimmed.starts_with(prefix)) return std::nullopt;
  // Double quotes first, then single quotes: a value in single quotes around
  // double quotes therefore keeps its double quotes.
  const std::string_view value = trim_char(trim_char(trimmed.substr(prefix.size()), '"'), '\'');
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::filesystem::path auth_file_path(const std::filesystem::path& home) {
  return home / ".local" / "share" / "quorvel-go" / "auth.json";
}

std::filesystem::path token_file_path(const std::filesystem::path& home) {
  return home / "secrets" / "anthropic-long-lived-token.env";
}

std::expected<void, std::string> import_anthropic_long_lived_token(const TokenFormat& format) {
  const auto home = platform::home_dir();
  if (!home) return std::unexpected(std::string("Heimverzeichnis konnte nicht ermittelt werden"));

  const auto token_path = token_file_path(*home);
  std::error_code ec;
  const auto st = std::filesystem::status(token_path, ec);
  if (ec || !std::filesystem::exists(st)) return std::unexpected(missing_file_message(format));

  const auto text = read_utf8_file(token_path);
  if (!text) return std::unexpected("Datei konnte nicht gelesen werden: " + text.error());

  std::optional<std::string> token;
  std::string_view rest = *text;
  while (!token) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    token = parse_token_line(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (!token) return std::unexpected(missing_line_message(format));
  if (!token->starts_with(format.key_prefix)) return std::unexpected(wrong_form_message(format, *token));

  const std::int64_t expires = expiry_ms();

  const auto auth_path = auth_file_path(*home);
  auto auth = load_auth_file(auth_path);
  if (!auth) return std::unexpected(auth.error());

  (*auth)["anthropic"] = nlohmann::json{
      {"access", *token},
      {"expires", expires},
      {"refresh", kNoRefreshMarker},
      {"type", "oauth"},
  };

  std::filesystem::create_directories(auth_path.parent_path(), ec);
  if (ec) return std::unexpected("Verzeichnis konnte nicht erstellt werden: " + ec.message());

  std::string serialized;
  try {
    serialized = auth->dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("auth.json konnte nicht serialisiert werden: " + std::string(e.what()));
  }

  // Replaced whole through a temporary file, so a crash mid-write cannot
  // destroy the other providers' entries; readable by the owner alone, since
  // it holds tokens. When the auth file is a symbolic link (to a file kept
  // with the user's other dotfiles, say), the file it points to is replaced
  // and the link stays.
  const auto target = platform::final_link_target(auth_path);
  if (!target) return std::unexpected("auth.json konnte nicht geschrieben werden: " + target.error());
  auto written = platform::write_file_atomically(*target, serialized, {.mode = 0600});
  if (!written) return std::unexpected("auth.json konnte nicht geschrieben werden: " + written.error());
  return {};
}

}  // namespace qv::shell
