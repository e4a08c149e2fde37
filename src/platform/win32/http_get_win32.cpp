// Windows: WinHTTP. With no_proxy the session bypasses every proxy (the
// readiness wait talks to the server on the loopback address); otherwise it
// uses the system's proxy settings. Basic credentials go with the first
// request, as an Authorization header.

#include "platform/win32/win32_support.hpp"

#include <shlwapi.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <utility>

#include "platform/http_get.hpp"

namespace qv::platform {
namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

std::string winhttp_error(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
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

std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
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
  if (authority.starts_with(L'[')) return std::wstring(authority.substr(0, authority.find(L']') + 1));
  return std::wstring(authority.substr(0, authority.find(L':')));
}

std::expected<UrlParts, std::string> crack(std::string_view url) {
  const std::wstring wide = win32::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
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
  if (host.size() >= 2 && host.front() == L'[' && host.back() == L']') host = host.substr(1, host.size() - 2);
  return win32::narrow(host);
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  if (auto parts = crack(base); !parts) return std::unexpected(parts.error());
  const std::wstring wbase = win32::widen(base);
  const std::wstring wref = win32::widen(reference);
  std::wstring out(2048, L'\0');
  DWORD size = static_cast<DWORD>(out.size());
  HRESULT hr = ::UrlCombineW(wbase.c_str(), wref.c_str(), out.data(), &size, URL_ESCAPE_UNSAFE);
  if (hr == E_POINTER) {
    out.resize(size + 1);
    size = static_cast<DWORD>(out.size());
    hr = ::UrlCombineW(wbase.c_str(), wref.c_str(), out.data(), &size, URL_ESCAPE_UNSAFE);
  }
  if (FAILED(hr)) return std::unexpected(std::string("invalid URL: ") + win32::error_text(static_cast<DWORD>(hr)));
  out.resize(size);
  return win32::narrow(out);
}

namespace {

// The whole request, blocking; the time-outs bound each step.
std::expected<long, std::string> perform(const HttpGetOptions& options) {
  auto url = crack(options.url);
  if (!url) return std::unexpected(url.error());
  InternetHandle session(::WinHttpOpen(L"Quorvel Go",
                                       options.no_proxy ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                        : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr && !options.no_proxy)  // systems before Windows 8.1
    session.h = ::WinHttpOpen(L"Quorvel Go", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
  if (session.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));
  const int ms = static_cast<int>(options.timeout.count());
  ::WinHttpSetTimeouts(session.h, ms, ms, ms, ms);

  InternetHandle connection(::WinHttpConnect(session.h, url->host.c_str(), url->port, 0));
  if (connection.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));
  InternetHandle request(::WinHttpOpenRequest(connection.h, L"GET", url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.h == nullptr) return std::unexpected(winhttp_error(::GetLastError()));

  std::wstring headers;
  if (options.username || options.password) {
    const std::string pair = options.username.value_or("") + ":" + options.password.value_or("");
    headers = L"Authorization: Basic " + win32::widen(base64(pair));
  }
  if (!::WinHttpSendRequest(request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.h, nullptr))
    return std::unexpected(winhttp_error(::GetLastError()));
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(winhttp_error(::GetLastError()));
  return static_cast<long>(status);
}

struct Pending {
  explicit Pending(const HttpGetOptions& o) : options(o) { options.abandon = nullptr; }
  HttpGetOptions options;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::expected<long, std::string> result = std::unexpected(std::string());
};

}  // namespace

std::expected<long, std::string> http_get_status(const HttpGetOptions& options) {
  // WinHTTP's time-outs bound each step alone (resolve, connect, send,
  // receive), so a server that trickles its head out could hold one request
  // for several times the limit. The request therefore runs on a thread of
  // its own, and the caller waits for it until the limit or until it is
  // abandoned, whichever comes first; the thread ends by itself within the
  // steps' time-outs.
  auto pending = std::make_shared<Pending>(options);
  std::thread([pending] {
    auto result = perform(pending->options);
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->done = true;
    pending->done_cv.notify_all();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::unique_lock lock(pending->mutex);
  while (!pending->done) {
    if (options.abandon != nullptr && options.abandon->load(std::memory_order_relaxed))
      return std::unexpected(std::string("abandoned"));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(winhttp_error(ERROR_WINHTTP_TIMEOUT));
    pending->done_cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  }
  return pending->result;
}

}  // namespace qv::platform
