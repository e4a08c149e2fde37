// Windows: WinHTTP. With no_proxy the session bypasses every proxy (the
// readiness wait talks to the server on the loopback address); otherwise it
// uses the system's proxy settings. Basic credentials go with the first
// request, as an Authorization header. The streaming GET follows redirects
// itself, so that it can hold them to the same rules as on other systems.

#include "platform/win32/win32_support.hpp"

#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <utility>

#include "platform/http_get.hpp"

namespace qv::platform {
namespace {

// Owns one WinHTTP handle, which may be null after a failed call, and closes it when the scope
// ends. Copying is deleted because two owners would close the same handle twice. Callers declare
// session, connection and request in that order, so destruction closes the request first and the
// session last, on each early return too.
struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// Codes in WinHTTP's own range have their texts in winhttp.dll, not in the system's message table,
// so they are looked up there; the rest go to win32::error_text.
std::string winhttp_error(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer that
    // receives the allocation, hence the cast; LocalFree releases it below. On failure n is 0 and
    // a generic text stands in, so that the code is still reported.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n > 0 ? win32::narrow(std::wstring_view(buffer, n)) : std::string("HTTP error");
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
  }
  return win32::error_text(code);
}

// Turns each three bytes into four characters of six bits: "a:b" is 0x613A62, which splits into
// 24, 19, 41, 34 and gives "YTpi". Empty input gives empty output.
std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    // The casts to unsigned char keep bytes above 0x7F from being sign-extended into the bits of
    // their neighbours.
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One byte left over gives two characters and two pads (":" becomes "Og=="), two bytes give
  // three and one pad ("a:" becomes "YTo="). With nothing left, neither branch runs.
  if (i + 1 == data.size()) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == data.size()) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

struct UrlParts {
  std::wstring scheme;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
  bool secure = false;
};

// The host as written in the URL's authority, brackets of an IPv6 literal
// kept; WinHttpCrackUrl does not take such literals apart everywhere.
std::wstring authority_host(std::wstring_view url) {
  const auto start = url.find(L"://");
  if (start == std::wstring_view::npos) return {};
  std::wstring_view authority = url.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of(L"/?#"));
  if (const auto at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);
  // A literal is cut at its bracket, since its own colons would look like the start of a port.
  // Without a closing bracket find gives npos, npos + 1 wraps to 0, and the empty result makes
  // crack refuse the URL.
  if (authority.starts_with(L'[')) return std::wstring(authority.substr(0, authority.find(L']') + 1));
  return std::wstring(authority.substr(0, authority.find(L':')));
}

// Splits an absolute URL for the WinHTTP calls. The other functions go through it as well to
// reject a malformed address before they use it.
std::expected<UrlParts, std::string> crack(std::string_view url) {
  const std::wstring wide = win32::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A null pointer with a non-zero length asks WinHttpCrackUrl for a pointer into the given string
  // instead of a copy. The components therefore point into `wide`, which has to live until they
  // are assigned to `out`.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (wide.empty() || !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      parts.dwHostNameLength == 0)
    return std::unexpected(std::string("invalid URL: ") + winhttp_error(::GetLastError()));
  UrlParts out;
  out.scheme.assign(parts.lpszScheme, parts.dwSchemeLength);
  out.host = authority_host(wide);
  if (out.host.empty()) return std::unexpected(std::string("invalid URL: no host"));
  out.port = parts.nPort;
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return out;
}

}  // namespace

std::expected<std::string, std::string> url_host(std::string_view url) {
  auto parts = crack(url);
  if (!parts) return std::unexpected(parts.error());
  std::wstring host = parts->host;
  // The brackets belong to the URL's syntax, not to the address: "[::1]" is answered as "::1".
  // Within this code UrlParts keeps them.
  if (host.size() >= 2 && host.front() == L'[' && host.back() == L']') host = host.substr(1, host.size() - 2);
  return win32::narrow(host);
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  // Only checks that the base is a usable absolute URL; the parts are dropped. The combined result
  // is not checked here, so http_get_stream cracks it again on its next round.
  if (auto parts = crack(base); !parts) return std::unexpected(parts.error());
  const std::wstring wbase = win32::widen(base);
  const std::wstring wref = win32::widen(reference);
  std::wstring out(2048, L'\0');
  DWORD size = static_cast<DWORD>(out.size());
  HRESULT hr = ::UrlCombineW(wbase.c_str(), wref.c_str(), out.data(), &size, URL_ESCAPE_UNSAFE);
  // E_POINTER means that the buffer was too short, and `size` then holds the length needed. One
  // retry with that length is enough, as the inputs are the same.
  if (hr == E_POINTER) {
    out.resize(size + 1);
    size = static_cast<DWORD>(out.size());
    hr = ::UrlCombineW(wbase.c_str(), wref.c_str(), out.data(), &size, URL_ESCAPE_UNSAFE);
  }
  if (FAILED(hr)) return std::unexpected(std::string("invalid URL: ") + win32::error_text(static_cast<DWORD>(hr)));
  // On success `size` leaves out the terminating NUL, so this trims the string to the URL itself.
  out.resize(size);
  return win32::narrow(out);
}

namespace {

// A session without any proxy, or with the system's proxy settings.
HINTERNET open_session(bool no_proxy) {
  HINTERNET session = ::WinHttpOpen(L"Quorvel Go",
                                    no_proxy ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr && !no_proxy)  // systems before Windows 8.1
    session = ::WinHttpOpen(L"Quorvel Go", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  return session;
}

// The whole request, blocking; the time-outs bound each step.
std::expected<long, std::string> perform(const HttpGetOptions& options) {
  auto url = crack(options.url);
  if (!url) return std::unexpected(url.error());
  InternetHandle session(open_session(options.no_proxy));
  if (session.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));
  const int ms = static_cast<int>(options.timeout.count());
  ::WinHttpSetTimeouts(session.h, ms, ms, ms, ms);

  InternetHandle connection(::WinHttpConnect(session.h, url->host.c_str(), url->port, 0));
  if (connection.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));
  // The secure flag has to follow the URL's scheme: the port alone does not make WinHTTP use TLS.
  InternetHandle request(::WinHttpOpenRequest(connection.h, L"GET", url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));

  std::wstring headers;
  // Either one is enough to send the header, and the missing one counts as empty: the user "a"
  // without a password is sent as base64 of "a:", which is "YTo=".
  if (options.username || options.password) {
    const std::string pair = options.username.value_or("") + ":" + options.password.value_or("");
    headers = L"Authorization: Basic " + win32::widen(base64(pair));
  }
  // A header length of -1 tells WinHTTP to measure the NUL-terminated string itself. The response
  // is awaited only if sending succeeded, so GetLastError belongs to whichever of the two failed.
  if (!::WinHttpSendRequest(request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.h, nullptr))
    return std::unexpected(winhttp_error(::GetLastError()));
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(winhttp_error(::GetLastError()));
  // Any status counts as a success here, 404 and 500 included; the error side means that no status
  // was obtained.
  return static_cast<long>(status);
}

// What the caller of http_get_status and its request thread share. `mutex` guards `done` and
// `result`; `options` is not changed once the thread has started, so perform reads it without the
// lock.
struct Pending {
  // The thread may outlive the caller, and with it the caller's abandon flag, so the copy must not
  // keep a pointer to that flag.
  explicit Pending(const HttpGetOptions& o) : options(o) { options.abandon = nullptr; }
  HttpGetOptions options;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  // A placeholder that is not read: the waiter looks at `result` only once `done` is set.
  std::expected<long, std::string> result = std::unexpected(std::string());
};

}  // namespace

// WinHTTP needs no preparation.
void prepare_http_client() {}

std::expected<long, std::string> http_get_status(const HttpGetOptions& options) {
  // WinHTTP's time-outs bound each step alone (resolve, connect, send,
  // receive), so a server that trickles its head out could hold one request
  // for several times the limit. The request therefore runs on a thread of
  // its own, and the caller waits for it until the limit or until it is
  // abandoned, whichever comes first; the thread ends by itself within the
  // steps' time-outs.
  auto pending = std::make_shared<Pending>(options);
  // The captured shared_ptr keeps Pending alive after the caller has given up, when the detached
  // thread still stores its result there.
  std::thread([pending] {
    // Runs before the lock is taken; holding it during the request would keep the waiter from
    // noticing its deadline or the abandon flag.
    auto result = perform(pending->options);
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->done = true;
    pending->done_cv.notify_all();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::unique_lock lock(pending->mutex);
  while (!pending->done) {
    // A finished request wins over both checks, as the loop tests `done` first; if abandoned and
    // late at once, the answer is "abandoned".
    if (options.abandon != nullptr && options.abandon->load(std::memory_order_relaxed))
      return std::unexpected(std::string("abandoned"));
    // Uses WinHTTP's own time-out code, so the text is the same whether this limit or one of
    // WinHTTP's ended the request.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(winhttp_error(ERROR_WINHTTP_TIMEOUT));
    // Setting the abandon flag does not notify done_cv, so the wait is cut into slices of at most
    // 50 ms, after which the flag is read again.
    pending->done_cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  }
  return pending->result;
}

namespace {

using Clock = std::chrono::steady_clock;

bool is_redirect(DWORD status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// A header of the response as text; none when the response has no such
// header.
std::optional<std::wstring> header_text(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
  // leaving the needed size in bytes. Another error, or a header above 64 KiB, counts as no
  // header.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 65536) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  // After success `size` is in bytes without the NUL: a value of four characters reports 8 and is
  // cut to 4 units.
  text.resize(size / sizeof(wchar_t));
  return text;
}

std::optional<std::uint64_t> content_length(HINTERNET request) {
  const auto text = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
  // cannot overflow. No answer means that the length is unknown, and http_get_stream then skips
  // its comparison.
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : *text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

// Whether `scheme` is one of the comma-separated `protocols`.
bool protocol_allowed(std::string_view protocols, std::wstring_view scheme) {
  while (!protocols.empty()) {
    const auto comma = protocols.find(',');
    const std::string_view one = protocols.substr(0, comma);
    // Compares exactly, without trimming blanks or folding case. For "http,https" and the scheme
    // "https" the first round fails and the second matches; an empty list allows nothing.
    if (win32::widen(one) == scheme) return true;
    if (comma == std::string_view::npos) break;
    protocols.remove_prefix(comma + 1);
  }
  return false;
}

// The time a blocking step may take: what is left of the whole transfer,
// and no more than `step`; at least one millisecond (zero would mean none).
int step_timeout(std::chrono::milliseconds step, std::optional<Clock::time_point> deadline) {
  auto ms = step;
  // With a step of 30000 ms and 1200 ms left the answer is 1200. Past the deadline the difference
  // is negative and the clamp makes it 1, so callers check for expiry themselves.
  if (deadline) ms = std::min(ms, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()));
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, 0x7fffffff));
}

constexpr int kMaxRedirects = 10;

}  // namespace

// Redirects are followed here rather than by WinHTTP, so that each new
// address is checked: only HTTPS, as on every other system. Each blocking
// step's time-out is what is left of the whole transfer, bounded by the
// stall time for the waits on the server.
std::expected<HttpResponseHead, std::string> http_get_stream(const HttpStreamOptions& options,
                                                            const HttpBodySink& sink) {
  // Stays empty when total_timeout is zero or less: the transfer then has no overall limit, only
  // those of its steps. It is set once, so redirects share the same time.
  std::optional<Clock::time_point> deadline;
  if (options.total_timeout.count() > 0) deadline = Clock::now() + options.total_timeout;
  const auto too_long = [] { return std::unexpected(std::string("the transfer took longer than allowed")); };
  const auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(options.stall_timeout);
  std::string address = options.url;
  for (int redirects = 0;; ++redirects) {
    auto url = crack(address);
    if (!url) return std::unexpected(url.error());
    // The caller's protocols apply to the first address only. A redirect must lead to HTTPS even
    // when the caller allowed HTTP to begin with.
    if (redirects == 0 ? !protocol_allowed(options.protocols, url->scheme) : url->scheme != L"https")
      return std::unexpected("the protocol of " + address + " is not allowed");
    InternetHandle session(open_session(options.no_proxy));
    if (session.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));
    const int connect = step_timeout(options.connect_timeout, deadline);
    const int wait = step_timeout(stall, deadline);
    ::WinHttpSetTimeouts(session.h, connect, connect, wait, wait);
    InternetHandle connection(::WinHttpConnect(session.h, url->host.c_str(), url->port, 0));
    if (connection.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));
    InternetHandle request(::WinHttpOpenRequest(connection.h, L"GET", url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0));
    if (request.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));
    // Has to be set before the request is sent; otherwise WinHTTP could follow a redirect by
    // itself and the check on the scheme would not see it.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
    if (!::WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.h, nullptr)) {
      // Saved at once, before other calls can overwrite the thread's last error. A step cut short
      // by the deadline is then reported as the overall limit, not as a time-out of WinHTTP.
      const DWORD error = ::GetLastError();
      if (deadline && Clock::now() >= *deadline) return too_long();
      return std::unexpected(winhttp_error(error));
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::unexpected(winhttp_error(::GetLastError()));
    if (is_redirect(status)) {
      // A redirect status without a Location header is not an error: it falls through and its body
      // is delivered like that of any other response.
      if (const auto location = header_text(request.h, WINHTTP_QUERY_LOCATION)) {
        // The counter is 0 for the first request, so ten redirects are followed and the eleventh
        // fails.
        if (redirects == kMaxRedirects) return std::unexpected(std::string("too many redirects"));
        auto next = resolve_url(address, win32::narrow(*location));
        if (!next) return std::unexpected(next.error());
        // A relative Location was resolved against the address that sent it, so the next one must
        // start from here. `continue` closes this round's handles, and the next round opens its
        // own session.
        address = std::move(*next);
        continue;
      }
    }

    HttpResponseHead head;
    head.status = static_cast<long>(status);
    head.content_length = content_length(request.h);
    std::uint64_t received = 0;
    // Less than a byte a second over the stall time ends the transfer.
    auto window_start = Clock::now();
    std::uint64_t window_bytes = 0;
    std::string buffer(64 * 1024, '\0');
    while (true) {
      // Needed before each read, because step_timeout answers 1 ms, not a failure, once the
      // deadline has passed; a server that sends steadily would otherwise run on beyond it.
      if (deadline && Clock::now() >= *deadline) return too_long();
      // Set anew for each read, since the time left shrinks while the body arrives.
      DWORD receive = static_cast<DWORD>(step_timeout(stall, deadline));
      ::WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
      DWORD read = 0;
      if (!::WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
        const DWORD error = ::GetLastError();
        if (deadline && Clock::now() >= *deadline) return too_long();
        return std::unexpected(winhttp_error(error));
      }
      // A successful read of zero bytes marks the end of the body.
      if (read == 0) break;
      received += read;
      // The view points into `buffer`, which the next read overwrites, so the sink must use or
      // copy the bytes before it returns. An error from it ends the transfer and is passed on as
      // it is.
      if (auto taken = sink(head, std::string_view(buffer.data(), read)); !taken)
        return std::unexpected(taken.error());
      window_bytes += read;
      const auto now = Clock::now();
      // Catches a server that trickles: each read may come in time, yet the window as a whole
      // brings too little. With a stall count of 30, a window of 29 bytes fails and one of 30
      // starts the next. Complete silence is left to the receive time-out.
      if (now - window_start >= options.stall_timeout) {
        if (window_bytes < static_cast<std::uint64_t>(options.stall_timeout.count()))
          return std::unexpected(std::string("the transfer stalled"));
        window_start = now;
        window_bytes = 0;
      }
    }
    // Catches a connection that closed early or a body longer than announced. The sink has had the
    // bytes by then, so its caller must discard them on this error.
    if (head.content_length && received != *head.content_length)
      return std::unexpected("the transfer ended after " + std::to_string(received) + " of " +
                             std::to_string(*head.content_length) + " bytes");
    // Only changes a response that had no usable length: an announced one has just been found
    // equal to `received`. The sink was not called for an empty body, so the returned head is the
    // only one its caller gets.
    if (received == 0) head.content_length = 0;
    return head;
  }
}

}  // namespace qv::platform
