#pragma once
// A single HTTP GET that reports the status of the response head, for
// health checks. Each call uses a connection of its own. Error texts name
// what failed; they never hold the credentials.

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

struct HttpGetOptions {
  std::string url;
  // HTTP Basic authentication, sent with the first request.
  std::optional<std::string> username;
  std::optional<std::string> password;
  // From sending the request until the response head has arrived.
  std::chrono::milliseconds timeout{7000};
  // Bypass every proxy (for loopback addresses).
  bool no_proxy = false;
  // When set, the request is abandoned soon after it turns true.
  const std::atomic<bool>* abandon = nullptr;
};

// The response's status code; the body is not read.
std::expected<long, std::string> http_get_status(const HttpGetOptions& options);

// The host of an absolute URL (without brackets for IPv6), or an error when
// the URL does not parse.
std::expected<std::string, std::string> url_host(std::string_view url);

// Resolves `reference` (e.g. an absolute path) against the absolute URL
// `base`, as a browser resolves a link.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace qv::platform
