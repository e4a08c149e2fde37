/*
 * Performs blocking GETs with libcurl, each on an easy handle that lives only for that call. In
 * http_get_stream the body goes through stream_body to the caller's sink, and a StreamState on the
 * stack carries the head and the sink's error back out. In http_get_status, discard_body cuts the
 * transfer short and the status is read from the handle afterwards. The URL helpers use libcurl's
 * own parser through parse and get_part. Calls share only the once flag in global_init, which has
 * to run before a handle is made.
 */
#include "platform/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace qv::platform {
namespace {

// Threads that arrive together wait here until the one initialisation has finished, so none of
// them creates a handle too early.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters tie libcurl's handles to a scope, so that the early error returns below release
// them too.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

// With no flags set, libcurl insists on a scheme: text like "host/path" is an error rather than
// being completed by a guess.
std::expected<UrlPtr, std::string> parse(std::string_view text) {
  global_init();
  UrlPtr url(curl_url());
  if (!url) return std::unexpected("out of memory");
  // libcurl wants a NUL-terminated string, which a string_view does not promise.
  const std::string owned(text);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string("invalid URL: ") + curl_url_strerror(rc));
  return url;
}

// libcurl allocates the part it returns, so the text is copied and the original given back with
// curl_free. On failure there is nothing to free.
std::expected<std::string, std::string> get_part(CURLU* url, CURLUPart part) {
  char* out = nullptr;
  if (const CURLUcode rc = curl_url_get(url, part, &out, 0); rc != CURLUE_OK)
    return std::unexpected(std::string("invalid URL: ") + curl_url_strerror(rc));
  std::string text(out);
  curl_free(out);
  return text;
}

// Returning 0 from the body callback stops the transfer at the first body
// byte: only the head matters.
size_t discard_body(char* /*data*/, size_t /*size*/, size_t /*count*/, void* /*user*/) { return 0; }

// A non-zero result makes libcurl abort the transfer. Relaxed order is enough, since the flag
// announces no other data that this thread would read.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abandon = static_cast<const std::atomic<bool>*>(user);
  return (abandon != nullptr && abandon->load(std::memory_order_relaxed)) ? 1 : 0;
}

// What stream_body and http_get_stream share during one transfer. Both pointers are borrowed and
// must stay valid until curl_easy_perform returns.
struct StreamState {
  CURL* easy = nullptr;
  const HttpBodySink* sink = nullptr;
  std::optional<HttpResponseHead> head;
  std::optional<std::string> error;
};

// Any result other than the full byte count ends the transfer. libcurl keeps the bodies of
// redirects it follows to itself, so the first piece seen here already belongs to the final
// response.
size_t stream_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<StreamState*>(user);
  const size_t bytes = size * count;
  // The head is captured once, at the first piece, and the same copy goes with each later one.
  if (!state->head) {
    HttpResponseHead head;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &head.status);
    // libcurl reports -1 for an unknown length, which leaves content_length unset; an announced 0
    // is kept as 0.
    curl_off_t length = -1;
    if (curl_easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.content_length = static_cast<std::uint64_t>(length);
    state->head = head;
  }
  if (auto done = (*state->sink)(*state->head, std::string_view(data, bytes)); !done) {
    // The sink's text is saved here because libcurl itself would only report a general write
    // error.
    state->error = done.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

}  // namespace

// An HTTP error status is not a failure here: a 404 page is streamed to the sink like any other
// body, so the sink or the caller has to look at head.status.
std::expected<HttpResponseHead, std::string> http_get_stream(const HttpStreamOptions& options,
                                                            const HttpBodySink& sink) {
  global_init();
  EasyPtr easy(curl_easy_init());
  if (!easy) return std::unexpected("the HTTP client could not be built");
  CURL* c = easy.get();
  StreamState state{c, &sink, std::nullopt, std::nullopt};
  curl_easy_setopt(c, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stream_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  if (options.no_proxy) {
    // Overrides the proxy variables of the environment, which libcurl otherwise obeys.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, since a sink error also makes rc a write error and the sink's own text says
  // more.
  if (state.error) return std::unexpected(*state.error);
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  if (!state.head) {
    // No body at all (204, or an empty 200): the head is read now.
    HttpResponseHead head;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &head.status);
    head.content_length = 0;
    state.head = head;
  }
  return *state.head;
}

std::expected<std::string, std::string> url_host(std::string_view text) {
  auto url = parse(text);
  if (!url) return std::unexpected(url.error());
  auto host = get_part(url->get(), CURLUPART_HOST);
  if (!host) return host;
  // libcurl keeps the brackets of an IPv6 host, so "[::1]" becomes "::1" here; names and IPv4
  // addresses pass unchanged.
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') return host->substr(1, host->size() - 2);
  return host;
}

// Setting a URL on a handle that already holds one resolves it against the old one: base path /a/b
// with reference c.zip gives /a/c.zip. An absolute reference replaces the base entirely.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto url = parse(base);
  if (!url) return std::unexpected(url.error());
  const std::string ref(reference);
  if (const CURLUcode rc = curl_url_set(url->get(), CURLUPART_URL, ref.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string("invalid URL: ") + curl_url_strerror(rc));
  return get_part(url->get(), CURLUPART_URL);
}

std::expected<long, std::string> http_get_status(const HttpGetOptions& options) {
  global_init();
  EasyPtr easy(curl_easy_init());
  if (!easy) return std::unexpected("the HTTP client could not be built");
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  if (options.no_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (options.username || options.password) {
    // libcurl sends these only to the first host, not to another one that a redirect leads to.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, options.username ? options.username->c_str() : "");
    curl_easy_setopt(c, CURLOPT_PASSWORD, options.password ? options.password->c_str() : "");
  }
  if (options.abandon != nullptr) {
    // Progress reporting is off by default, and without this line the callback would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    // The const_cast only satisfies the void pointer; progress casts back to const and just loads
    // the flag.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.abandon));
  }
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A write error is the normal outcome for a response with a body, because discard_body refuses
  // it: a 200 with a page ends that way, a 204 with CURLE_OK. Status 0 means no response came. An
  // abandoned request has another code and stays an error.
  if ((rc == CURLE_OK || rc == CURLE_WRITE_ERROR) && status != 0) return status;
  return std::unexpected(std::string(curl_easy_strerror(rc)));
}

}  // namespace qv::platform
