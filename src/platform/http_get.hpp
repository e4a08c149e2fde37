#pragma once
// Single HTTP GETs: one that reports the status of the response head, for
// health checks, and one that streams the body, for the updater. Each call
// uses a connection of its own. Error texts name what failed; they never hold
// the credentials.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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

// A GET whose body is handed over piece by piece, for feeds and downloads.
struct HttpStreamOptions {
  std::string url;
  // "https", or "http,https" for a plain-HTTP address. Redirects are only
  // followed to HTTPS addresses, whatever this says.
  std::string protocols = "https";
  std::chrono::milliseconds connect_timeout{30000};
  // The whole transfer; zero for no limit.
  std::chrono::milliseconds total_timeout{0};
  // The transfer fails when less than one byte a second arrives for this long.
  std::chrono::seconds stall_timeout{30};
  bool no_proxy = false;
};

struct HttpResponseHead {
  long status = 0;
  // The announced Content-Length, when the server gave one.
  std::optional<std::uint64_t> content_length;
};

// Receives each piece of the body with the head of the response it belongs
// to; an error stops the transfer and becomes the call's error.
using HttpBodySink = std::function<std::expected<void, std::string>(const HttpResponseHead& head, std::string_view piece)>;

// The final response's head once the whole body went through `sink`; a
// transfer that ends early (a connection cut, fewer bytes than announced, a
// time-out) is an error.
std::expected<HttpResponseHead, std::string> http_get_stream(const HttpStreamOptions& options, const HttpBodySink& sink);

// Makes one request to a listener of its own on the loopback interface, so
// that everything the client sets up on its first use is set up now, on the
// calling thread. The process calls it once, before the toolkit starts:
// GLib's type system (2.74) can deadlock when one thread sets up a class of
// the client's while another registers a type that class needs, as the
// toolkit does on the main thread while a health check runs beside it.
// Nothing is reported; a failed preparation only leaves that work to the
// first request.
void prepare_http_client();

// The host of an absolute URL (without brackets for IPv6), or an error when
// the URL does not parse.
std::expected<std::string, std::string> url_host(std::string_view url);

// Resolves `reference` (e.g. an absolute path) against the absolute URL
// `base`, as a browser resolves a link.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace qv::platform
