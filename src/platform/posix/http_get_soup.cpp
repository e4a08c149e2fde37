// The HTTP client on libsoup, which the web view already loads: no library
// of its own joins the process for the health check or the updater.
//
// Each call makes its own session on the calling thread, bound to a main
// context of that call's own, and uses libsoup's blocking interface. A
// watchdog thread cancels the request at its time limit, or when the caller
// abandons it. Redirects are followed here, never by libsoup: at most 10,
// credentials only to the first address's origin, and for downloads only to
// HTTPS addresses.

#include "platform/http_get.hpp"

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Counts redirects, not requests: a chain may take 11 requests, and only an eleventh redirect is
// refused.
constexpr int kMaxRedirects = 10;
constexpr gsize kReadPiece = 64 * 1024;

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Takes over a reference the caller already holds and adds none, so it fits the results of the
// _new functions; wrapping a borrowed pointer would release it once too often.
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct UriUnref {
  void operator()(GUri* uri) const {
    if (uri != nullptr) g_uri_unref(uri);
  }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// Takes ownership of `error`: the message is copied out before the free, so the caller must not
// touch the pointer again. Null is allowed and gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::expected<UriPtr, std::string> parse_absolute(std::string_view text) {
  // A string_view need not end in NUL, which g_uri_parse requires, hence the copy.
  const std::string owned(text);
  GError* error = nullptr;
  // The ENCODED flag keeps percent escapes as they were written instead of decoding them.
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) return std::unexpected("invalid URL: " + take_error(error));
  const char* host = g_uri_get_host(uri);
  if (host == nullptr || *host == '\0') {
    g_uri_unref(uri);
    return std::unexpected("invalid URL: it names no host");
  }
  return UriPtr(uri);
}

std::string text_of(GUri* uri) {
  gchar* text = g_uri_to_string(uri);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

bool same_origin(GUri* a, GUri* b) {
  return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 && g_uri_get_port(a) == g_uri_get_port(b);
}

// Cancels a request at its deadline, or soon after `abandon` turns true.
class Watchdog {
 public:
  // With neither a deadline nor a flag no thread starts, and a later set_deadline would have
  // nobody to act on it; both callers pass a deadline. The cancellable is only borrowed, so it
  // must be declared before the watchdog and outlive it.
  Watchdog(GCancellable* cancellable, std::optional<Clock::time_point> deadline, const std::atomic<bool>* abandon)
      : cancellable_(cancellable), deadline_(deadline), abandon_(abandon) {
    if (deadline_ || abandon_ != nullptr) thread_ = std::thread([this] { watch(); });
  }
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Replaces the deadline; none leaves only the abandon flag.
  void set_deadline(std::optional<Clock::time_point> deadline) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    // Wakes the thread so that it computes its next wake-up from the new deadline. A deadline that
    // already fired is not taken back: the thread has left its loop and the request stays
    // cancelled.
    changed_.notify_all();
  }

  // May be called more than once: the callers stop the watchdog when the request is over, and the
  // destructor then finds nothing left to join.
  void stop() {
    {
      // The flag is set under the mutex, so the thread cannot miss it between its check and its
      // wait. The lock must be released before the join, because the thread needs it to come out
      // of the wait.
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool timed_out() const { return timed_out_.load(); }
  bool abandoned() const { return abandoned_.load(); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!finished_) {
      // Looked at before the deadline, so a request that is both abandoned and late is reported as
      // abandoned.
      if (abandon_ != nullptr && abandon_->load()) {
        abandoned_ = true;
        break;
      }
      if (deadline_ && Clock::now() >= *deadline_) {
        timed_out_ = true;
        break;
      }
      // Nobody notifies when the caller's flag changes, so it is polled every 50 ms; without a
      // flag the thread wakes once a second at the latest. A nearer deadline shortens the sleep:
      // with 20 ms left it waits 20, not 50.
      auto next = Clock::now() + std::chrono::milliseconds(abandon_ != nullptr ? 50 : 1000);
      if (deadline_) next = std::min(next, *deadline_);
      changed_.wait_until(lock, next);
    }
    // Still under the mutex: once stop() has set `finished_`, no cancel follows.
    if (!finished_) g_cancellable_cancel(cancellable_);
  }

  GCancellable* cancellable_;
  std::optional<Clock::time_point> deadline_;
  const std::atomic<bool>* abandon_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  // Atomic because the requesting thread reads both results without taking the mutex.
  std::atomic<bool> timed_out_{false};
  std::atomic<bool> abandoned_{false};
  std::thread thread_;
};

// The defaults are those of http_get_status, which leaves both scheme rules as they are;
// http_get_stream sets them itself.
struct Rules {
  // Schemes the first address may have.
  bool first_may_be_http = true;
  // Whether a redirect may lead to plain HTTP.
  bool redirects_may_be_http = true;
  bool no_proxy = false;
  // Blocking I/O (connecting, one read) fails after this long.
  std::chrono::seconds io_timeout{30};
  // The complete header value, such as "Basic ...", or empty to send none.
  std::optional<std::string> authorization;
};

// Members are destroyed in reverse order: the body stream goes first, then the message, and last
// the session they came from.
struct Opened {
  Owned<SoupSession> session;
  Owned<SoupMessage> message;
  Owned<GInputStream> body;
};

// Takes ownership of `error` on each path. A cancelled read or send only says that it was
// cancelled, so the watchdog's flags are asked first for the real cause.
std::string why_failed(GError* error, const Watchdog& watchdog) {
  if (watchdog.abandoned()) {
    if (error != nullptr) g_error_free(error);
    return "the request was abandoned";
  }
  if (watchdog.timed_out()) {
    if (error != nullptr) g_error_free(error);
    return "the request timed out";
  }
  return take_error(error);
}

// Sends the GET and follows redirects; the answer's body is left unread.
std::expected<Opened, std::string> open(const std::string& url, const Rules& rules, GCancellable* cancellable,
                                        const Watchdog& watchdog) {
  auto first = parse_absolute(url);
  if (!first) return std::unexpected(first.error());
  const std::string scheme = g_uri_get_scheme(first->get());
  if (scheme != "https" && !(scheme == "http" && rules.first_may_be_http))
    return std::unexpected("the URL's scheme is not allowed: " + scheme);

  Opened out;
  // At least 1, because libsoup takes a timeout of 0 as no timeout at all.
  const auto io_seconds = static_cast<guint>(std::max<std::int64_t>(1, rules.io_timeout.count()));
  // An explicit null resolver turns proxies off, while leaving the property out keeps the system's
  // default. The first null is that property's value; the last one ends the argument list.
  out.session.reset(rules.no_proxy
                        ? soup_session_new_with_options("timeout", io_seconds, "proxy-resolver",
                                                        static_cast<GProxyResolver*>(nullptr), nullptr)
                        : soup_session_new_with_options("timeout", io_seconds, nullptr));
  // Bodies arrive as sent: no compressed encoding is asked for, so the
  // announced length is the length read.
  soup_session_remove_feature_by_type(out.session.get(), SOUP_TYPE_CONTENT_DECODER);
  // A second reference, so that `first` stays available for the origin check while `current` moves
  // along the chain.
  UriPtr current(g_uri_ref(first->get()));
  for (int redirects = 0;; ++redirects) {
    out.message.reset(soup_message_new_from_uri(SOUP_METHOD_GET, current.get()));
    if (!out.message) return std::unexpected("invalid URL: " + text_of(current.get()));
    soup_message_add_flags(out.message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(out.message.get());
    // Each hop has a new message, so the header never carries over by itself. The comparison is
    // with the first address, not the previous one: in a chain from A to B and back to A, both
    // requests to A carry it and the one to B does not.
    if (rules.authorization && same_origin(current.get(), first->get()))
      soup_message_headers_replace(headers, "Authorization", rules.authorization->c_str());
    GError* error = nullptr;
    out.body.reset(soup_session_send(out.session.get(), out.message.get(), cancellable, &error));
    if (!out.body) return std::unexpected(why_failed(error, watchdog));

    const guint status = soup_message_get_status(out.message.get());
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(out.message.get()), "Location");
    // 304 lies in the 3xx range but is no redirect. A redirect status without a Location also ends
    // the loop and is handed back as the answer.
    if (!SOUP_STATUS_IS_REDIRECTION(status) || status == SOUP_STATUS_NOT_MODIFIED || location == nullptr) return out;

    g_input_stream_close(out.body.get(), nullptr, nullptr);
    if (redirects == kMaxRedirects) return std::unexpected("too many redirects (more than 10)");
    GError* resolve_error = nullptr;
    // Resolved against the address that sent it, not the first one: "/x" from a second host stays
    // on that second host.
    GUri* next = g_uri_parse_relative(current.get(), location, G_URI_FLAGS_ENCODED, &resolve_error);
    if (next == nullptr) return std::unexpected("a redirect names an invalid URL: " + take_error(resolve_error));
    current.reset(next);
    const std::string next_scheme = g_uri_get_scheme(current.get());
    if (next_scheme != "https" && !(next_scheme == "http" && rules.redirects_may_be_http))
      return std::unexpected("a redirect leads to a scheme that is not allowed: " + next_scheme);
  }
}

// Whether a comma-separated scheme list ("https", "http,https") holds "http".
bool lists_http(std::string_view list) {
  // Entries are compared whole, so "https" does not count as "http". For "https,http" the first
  // entry fails, six characters are dropped, and "http" matches. Spaces are not trimmed.
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == "http") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The calling thread's own main context for the length of one call: the
// session binds to it, never to the toolkit's context on the main thread.
class PrivateContext {
 public:
  // Push and pop must happen on the same thread. The callers declare this object first, so it is
  // popped last, after the session made under it is gone.
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

 private:
  GMainContext* context_;
};

std::string basic_authorization(const std::string& username, const std::string& password) {
  // For "a" and "b" the pair "a:b" becomes "Basic YTpi".
  const std::string pair = username + ":" + password;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  std::string header = std::string("Basic ") + encoded;
  g_free(encoded);
  return header;
}

// A loopback listener that answers each connection with one short response,
// for the preparation's own request. A connection that sends no request head
// within half a second gets no answer.
class PreparationListener {
 public:
  PreparationListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one; getsockname then writes the chosen port
    // back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the socket listens and the port is known.
    thread_ = std::thread([this] { serve(); });
  }
  ~PreparationListener() {
    // Set before the shutdown, so the woken loop sees it. The descriptor is closed only after the
    // join; otherwise its number could be reused while the thread still polls it.
    done_ = true;
    // Wakes the accepting thread at once.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  PreparationListener(const PreparationListener&) = delete;
  PreparationListener& operator=(const PreparationListener&) = delete;

  // Zero when no listener could be made.
  int port() const { return port_; }

 private:
  void serve() {
    while (!done_) {
      pollfd ready{fd_, POLLIN, 0};
      // The 100 ms limit makes the loop look at `done_` regularly even when nobody connects.
      if (::poll(&ready, 1, 100) != 1) continue;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  static void answer(int connection) {
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    std::string head;
    char buffer[1024];
    // The blank line may be split between two reads, so the whole collected text is searched. A
    // head that reaches 8192 bytes ends the loop too and is answered.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      // Rounded up, so that a remainder of 0.4 ms counts as 1 and not as time run out.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd ready{connection, POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1) return;
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)::send(connection, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

void prepare_http_client() {
  // Lives until the request below has returned. Without a listener the preparation is skipped, and
  // a failed request is ignored as well.
  const PreparationListener listener;
  if (listener.port() == 0) return;
  HttpStreamOptions options;
  options.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  options.protocols = "http";
  // The head may take min(2 + 2, 2) = 2 seconds in http_get_stream, so the total limit is the one
  // that counts.
  options.connect_timeout = std::chrono::seconds(2);
  options.total_timeout = std::chrono::seconds(2);
  options.stall_timeout = std::chrono::seconds(2);
  options.no_proxy = true;
  // A streamed GET reads a body as well as a head: it covers both calls.
  (void)http_get_stream(options, [](const HttpResponseHead&, std::string_view) -> std::expected<void, std::string> {
    return {};
  });
}

std::expected<long, std::string> http_get_status(const HttpGetOptions& options) {
  const PrivateContext context;
  Owned<GCancellable> cancellable(g_cancellable_new());
  // One deadline covers the whole chain of redirects, not each request.
  Watchdog watchdog(cancellable.get(), Clock::now() + options.timeout, options.abandon);
  Rules rules;
  rules.no_proxy = options.no_proxy;
  // Rounded up, so libsoup's own limit is never shorter than the watchdog's: 1.5 s becomes 2 s.
  rules.io_timeout = std::chrono::ceil<std::chrono::seconds>(options.timeout);
  // Either one is enough; the missing half is sent as empty, so a lone name "u" is encoded as
  // "u:".
  if (options.username || options.password)
    rules.authorization = basic_authorization(options.username.value_or(""), options.password.value_or(""));
  auto opened = open(options.url, rules, cancellable.get(), watchdog);
  watchdog.stop();
  if (!opened) return std::unexpected(opened.error());
  g_input_stream_close(opened->body.get(), nullptr, nullptr);
  // An answer such as 404 is a result, not an error; errors mean that no final answer came.
  return static_cast<long>(soup_message_get_status(opened->message.get()));
}

std::expected<HttpResponseHead, std::string> http_get_stream(const HttpStreamOptions& options,
                                                            const HttpBodySink& sink) {
  const PrivateContext context;
  Owned<GCancellable> cancellable(g_cancellable_new());
  const auto start = Clock::now();
  // A total of zero or less means no overall limit.
  const std::optional<Clock::time_point> total_deadline =
      options.total_timeout.count() > 0 ? std::optional(start + options.total_timeout) : std::nullopt;
  // Until the answer's head: the connection's time and one stall's time.
  std::optional<Clock::time_point> head_deadline = start + options.connect_timeout + options.stall_timeout;
  // With 10 s to connect, 30 s of stall and a total of 20 s, the head must arrive within 20 s and
  // not 40.
  if (total_deadline) head_deadline = std::min(*head_deadline, *total_deadline);
  Watchdog watchdog(cancellable.get(), head_deadline, nullptr);

  Rules rules;
  rules.first_may_be_http = lists_http(options.protocols);
  // Holds even when `protocols` lists http: the first address may then be plain, but no later one.
  rules.redirects_may_be_http = false;
  rules.no_proxy = options.no_proxy;
  rules.io_timeout = options.stall_timeout;
  auto opened = open(options.url, rules, cancellable.get(), watchdog);
  if (!opened) return std::unexpected(opened.error());

  HttpResponseHead head;
  head.status = static_cast<long>(soup_message_get_status(opened->message.get()));
  SoupMessageHeaders* response = soup_message_get_response_headers(opened->message.get());
  // A chunked body announces no length, so `content_length` stays empty and the check for a short
  // body is skipped.
  if (soup_message_headers_get_encoding(response) == SOUP_ENCODING_CONTENT_LENGTH)
    head.content_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(response));
  // From here the head's limit no longer applies. Without a total limit, only the I/O timeout and
  // the stall check below bound the body.
  watchdog.set_deadline(total_deadline);

  // Less than one byte a second over a whole stall period ends the transfer,
  // even when some bytes keep trickling in.
  const auto stall = std::max<std::chrono::seconds>(options.stall_timeout, std::chrono::seconds(1));
  auto window_start = Clock::now();
  std::uint64_t window_bytes = 0;
  std::uint64_t received = 0;
  // Reused for each read, so the view given to the sink is valid only during that call.
  std::string piece(kReadPiece, '\0');
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(opened->body.get(), piece.data(), piece.size(), cancellable.get(), &error);
    if (n < 0) return std::unexpected(why_failed(error, watchdog));
    if (n == 0) break;
    received += static_cast<std::uint64_t>(n);
    window_bytes += static_cast<std::uint64_t>(n);
    // The sink gets the body of any final status, error pages included, so it must look at
    // `head.status` itself. Its error ends the transfer; an empty body never reaches it.
    if (auto taken = sink(head, std::string_view(piece.data(), static_cast<std::size_t>(n))); !taken)
      return std::unexpected(taken.error());
    const auto elapsed = Clock::now() - window_start;
    // Checked only after a read has returned; a connection that falls silent is ended by the I/O
    // timeout. With a stall of 30 s and 31.4 s elapsed, 31 bytes are needed: 20 fail, while 31
    // start a new window.
    if (elapsed >= stall) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
      if (window_bytes < static_cast<std::uint64_t>(seconds)) return std::unexpected("the transfer stalled");
      window_start += elapsed;
      window_bytes = 0;
    }
  }
  watchdog.stop();
  if (head.content_length && received < *head.content_length)
    return std::unexpected("the body ended after " + std::to_string(received) + " of " +
                           std::to_string(*head.content_length) + " bytes");
  // Reached with nothing received only if no length, or zero, was announced; the head then states
  // 0 instead of leaving it unknown.
  if (received == 0) head.content_length = 0;
  return head;
}

std::expected<std::string, std::string> url_host(std::string_view text) {
  auto uri = parse_absolute(text);
  if (!uri) return std::unexpected(uri.error());
  std::string host = g_uri_get_host(uri->get());
  // An IPv6 address is returned without brackets, "[::1]" as "::1", whether or not the parser has
  // removed them.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto uri = parse_absolute(base);
  if (!uri) return std::unexpected(uri.error());
  const std::string ref(reference);
  GError* error = nullptr;
  GUri* resolved = g_uri_parse_relative(uri->get(), ref.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (resolved == nullptr) return std::unexpected("invalid URL: " + take_error(error));
  const UriPtr owned(resolved);
  return text_of(owned.get());
}

}  // namespace qv::platform
