/*
 * Reads the updater's settings, asks the release feed for a newer release and downloads that
 * release into memory. The bytes are handed back only once the signature and the trusted comment
 * both match. Both transfers get their options from request_for, which decides by scheme and host
 * whether an address may be used, and both count the bytes as pieces arrive instead of relying on
 * an announced length. The functions share no state, and they report failures as text in
 * std::expected.
 */
#include "plugins/updater/release_client.hpp"

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace qv::plugins::updater {
namespace {

bool is_loopback_host(std::string_view host) {
  if (util::ascii_iequals(host, "localhost") || host == "::1") return true;
  // 127.0.0.0/8, written as a dotted quad.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string_view current_target() { return QV_UPDATER_TARGET; }

std::expected<void, std::string> check_release_comment(std::string_view trusted_comment, const Release& release) {
  constexpr std::string_view kProduct = "Quorvel Go ";
  const auto unnamed = [&] {
    return std::unexpected("the update's signature does not name the release it belongs to (trusted comment \"" +
                           std::string(trusted_comment) + "\")");
  };
  if (!trusted_comment.starts_with(kProduct)) return unnamed();
  const std::string_view rest = trusted_comment.substr(kProduct.size());
  const auto space = rest.find(' ');
  // Exactly one space may remain. Text after the target is refused, not ignored; a trailing space
  // with nothing behind it passes here and is caught below as an empty target.
  if (space == std::string_view::npos || rest.find(' ', space + 1) != std::string_view::npos) return unnamed();
  const std::string_view version_text = rest.substr(0, space);
  const std::string_view target = rest.substr(space + 1);
  const auto version = util::parse_semver(version_text);
  if (!version || target.empty()) return unnamed();
  // The versions are compared as parsed values, the targets character by character.
  if (*version != release.version || target != release.target)
    return std::unexpected("the update's signature is for release " + std::string(version_text) + " (" +
                           std::string(target) + "), but the feed offers it as " + release.version.to_string() + " (" +
                           release.target + ")");
  return {};
}

std::expected<Settings, std::string> read_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return std::unexpected("the updater has no settings");
  const auto endpoints = settings.find("endpoints");
  // The order matters: the list must be known to be a non-empty array before its first element is
  // read. Further endpoints are accepted but not used.
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty() ||
      !(*endpoints)[0].is_string())
    return std::unexpected("the updater's settings name no release feed");
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return std::unexpected("the updater's settings hold no public key");
  auto key = parse_public_key(pubkey->get_ref<const std::string&>());
  if (!key) return std::unexpected(key.error());
  return Settings{(*endpoints)[0].get<std::string>(), *key};
}

// Both the feed address and the download address taken from the feed pass through here, so a feed
// cannot point the download at an address that would be refused for the feed.
std::expected<platform::HttpStreamOptions, std::string> request_for(std::string_view url) {
  auto host = platform::url_host(url);
  if (!host) return std::unexpected("the address " + std::string(url) + " is not a valid URL");
  platform::HttpStreamOptions options;
  options.url = std::string(url);
  const bool https = url.size() >= 8 && util::ascii_iequals(url.substr(0, 8), "https://");
  const bool http = url.size() >= 7 && util::ascii_iequals(url.substr(0, 7), "http://");
  const bool loopback = is_loopback_host(*host);
  if (https) {
    options.protocols = "https";
  } else if (http && loopback) {
    options.protocols = "http";
  } else {
    return std::unexpected("the address " + std::string(url) + " is refused: updates come over HTTPS");
  }
  // Follows the host, not the scheme: an https address on a loopback host sets it too.
  options.no_proxy = loopback;
  return options;
}

std::expected<std::optional<Release>, std::string> check_feed(std::string_view endpoint, const util::SemVer& current,
                                                              std::string_view target, const Limits& limits) {
  auto options = request_for(endpoint);
  if (!options) return std::unexpected(options.error());
  options->total_timeout = limits.feed_timeout;
  std::string body;
  // Set by the callback when it stops the transfer over a bad status, so that the message below
  // can give the number instead of the placeholder "refused".
  std::optional<long> refused_status;
  auto head = platform::http_get_stream(
      *options, [&](const platform::HttpResponseHead& response, std::string_view piece) -> std::expected<void, std::string> {
        if (!is_success(response.status)) {
          refused_status = response.status;
          return std::unexpected("refused");
        }
        // Each piece is checked before it is appended, so body never exceeds the limit and the
        // subtraction cannot wrap. With a limit of 1048576 and 1048000 bytes held, a piece of 576
        // bytes fits and one of 577 is refused.
        if (piece.size() > limits.max_feed_bytes - body.size()) return std::unexpected("the release feed is too large");
        body.append(piece);
        return {};
      });
  // The second half covers an answer whose status was bad but whose callback never ran, such as
  // one without a body.
  if (refused_status || (head && !is_success(head->status)))
    return std::unexpected("the release feed answered with status " +
                           std::to_string(refused_status ? *refused_status : head->status));
  if (!head) return std::unexpected("the release feed could not be read: " + head.error());
  // 204 counts as a success above but carries no body, so it has to return before read_feed is
  // given an empty text.
  if (head->status == 204) return std::nullopt;
  return read_feed(body, current, target);
}

std::expected<std::string, std::string> download_verified(const Release& release, const PublicKey& key,
                                                          const DownloadProgress& progress, const Limits& limits) {
  // A signature that cannot be read, or that another key made, refuses the
  // update before any byte is fetched.
  auto signature = parse_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto signer = check_signer(key, *signature); !signer) return std::unexpected(signer.error());
  auto options = request_for(release.url);
  if (!options) return std::unexpected(options.error());
  options->total_timeout = limits.download_timeout;

  std::string bytes;
  // Fed the same pieces as bytes, so the hash that gets verified covers exactly what is returned,
  // without a second pass over the data.
  FileHash hash;
  bool started = false;
  std::optional<long> refused_status;
  auto head = platform::http_get_stream(
      *options, [&](const platform::HttpResponseHead& response, std::string_view piece) -> std::expected<void, std::string> {
        if (!is_success(response.status)) {
          refused_status = response.status;
          return std::unexpected("refused");
        }
        if (progress.abandon && progress.abandon->load()) return std::unexpected("the download was abandoned");
        if (!started) {
          // An announced length only allows an early refusal. It may be absent or too small, so
          // the running count below is what enforces the limit.
          if (response.content_length && *response.content_length > limits.max_download_bytes)
            return std::unexpected("the download is larger than the updater accepts");
          started = true;
          if (progress.started) progress.started(response.content_length);
        }
        if (piece.size() > limits.max_download_bytes - bytes.size())
          return std::unexpected("the download is larger than the updater accepts");
        bytes.append(piece);
        hash.update(piece);
        if (progress.chunk) progress.chunk(piece.size());
        return {};
      });
  if (refused_status || (head && !is_success(head->status)))
    return std::unexpected("the download answered with status " +
                           std::to_string(refused_status ? *refused_status : head->status));
  if (!head) return std::unexpected("the download failed: " + head.error());
  // An empty body may bring no piece at all; the listener still gets its start before its finish.
  if (!started && progress.started) progress.started(0);
  // Tells that the bytes have arrived, not that they were accepted: verification comes after it
  // and may still fail.
  if (progress.finished) progress.finished();
  if (auto verified = verify_prehashed(key, *signature, hash.finish()); !verified)
    return std::unexpected(verified.error());
  // Only a verified trusted comment says anything about the release.
  if (auto named = check_release_comment(signature->trusted_comment, release); !named)
    return std::unexpected(named.error());
  return bytes;
}

}  // namespace qv::plugins::updater
