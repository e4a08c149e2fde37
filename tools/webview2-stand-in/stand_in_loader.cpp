// A stand-in for WebView2's loader and runtime, for tests: a
// WebView2Loader.dll that exports CreateCoreWebView2EnvironmentWithOptions
// and implements the interfaces a host uses, but runs a small scripted page
// instead of a browser.
//
// When the host navigates, the page:
//   1. is requested through the host's WebResourceRequested handler (when a
//      filter of the host admits its URL), raises ContentLoading, and
//      takes the document-start scripts registered so far as the ones
//      that run before it;
//   2. requests every `src="..."` of the served document the same way (a
//      path from the origin, or one relative to the document's folder);
//   3. finishes its navigation (NavigationCompleted);
//   4. posts three web messages: the string "hello from the page" from its
//      own URL, the same string from a foreign page
//      ("https://foreign.example/page"), and a value that is no string
//      ({"not":"a string"}) from its own URL.
// When QUORVEL_WEBVIEW2_STAND_IN_PAGE names a file, step 4 runs its actions
// instead, one JSON object per line, in order:
//   {"post": VALUE}                  posts VALUE from the page's URL
//   {"post": VALUE, "source": URL}   posts VALUE as if from the page at URL
//   {"fetch": PATH_OR_URL}           requests it like a subresource
//   {"navigate": URL}                the top frame shows URL from now on (a
//                                    page that runs no actions)
// In a posted string, "{token}" stands for the bridge token that the
// document-start scripts carry (their first "token":"..." value), so that a
// page can place calls as the framework's own bridge script would.
// QUORVEL_WEBVIEW2_STAND_IN_FAIL makes one step fail as the runtime may:
// "no-runtime" (the loader finds no runtime), "environment" (the
// environment's completion fails), "controller" (the controller's does),
// "script" (registering a document-start script does).
// Whatever the page sees (the environment's options, requests and their
// answers, messages posted to the page, scripts run, devtools, bounds) is
// appended as one JSON object per line to the file that the environment
// variable QUORVEL_WEBVIEW2_STAND_IN_LOG names.
//
// Everything happens on the thread that created the environment: each
// asynchronous step is posted to a message-only window of that thread, as
// the real runtime delivers its completions through the message loop.

#include <windows.h>

#include <shlwapi.h>

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/win32/webview2_com.hpp"

namespace {

using nlohmann::json;
using qv::framework::win32::ComObject;
using qv::framework::win32::ComRef;

// Converts UTF-16 to UTF-8 in two passes, the first only to learn the size. Empty text returns
// early because the Windows call treats a length of 0 as an error. Lengths are passed explicitly,
// so no terminator is counted or written.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of narrow, with the same two passes and the same early return for empty text.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// COM strings may be null where a host left them out; the log then gets an empty string.
std::string narrow_or_empty(LPCWSTR text) { return text ? narrow(text) : std::string(); }

// Strings handed to the host through COM come from the task allocator, and the host frees them
// with CoTaskMemFree. The extra character is the terminator. Returns null when the allocation
// fails.
LPWSTR co_task_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::char_traits<wchar_t>::copy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The common body of the string getters: the caller owns the copy placed in *out, and a failed
// allocation is reported as E_OUTOFMEMORY.
HRESULT text_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_task_copy(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// True when QUORVEL_WEBVIEW2_STAND_IN_FAIL names `step`.
bool fails(const wchar_t* step) {
  // The variable is read again on each call, at the moment the step in question runs. A length of
  // 0 means unset or empty, and 64 or more means that the value did not fit and names no step.
  wchar_t value[64];
  const DWORD length = GetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_FAIL", value, 64);
  return length > 0 && length < 64 && std::wstring_view(value) == step;
}

// One line of the log.
void record(const json& entry) {
  // 32768 characters cover the longest value that a Windows environment variable can have. Without
  // a usable path nothing is logged.
  wchar_t path[32768];
  const DWORD length = GetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_LOG", path, 32768);
  if (length == 0 || length >= 32768) return;
  // Opened and closed for each entry, so a test can read finished lines while the host still runs.
  // Binary mode keeps the line feed from becoming CR LF.
  FILE* file = _wfopen(path, L"ab");
  if (!file) return;
  // Response bodies may hold bytes that are no UTF-8. The replace handler writes a substitute
  // character for them, where the default handler would throw.
  const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

// Runs `step` later on this thread, from its message loop.
constexpr UINT kRunStep = WM_APP + 1;

// lparam carries a heap-allocated function made by later(). The unique_ptr takes ownership before
// the call, so the step is freed after it has run.
LRESULT CALLBACK step_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunStep) {
    std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lparam));
    (*step)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Made on first use, one per thread, because a window's messages are delivered to the thread that
// created it. That binds each step to the thread that called later().
HWND step_window() {
  thread_local HWND window = nullptr;
  if (window) return window;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = step_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"QuorvelWebView2StandInSteps";
  RegisterClassW(&window_class);  // fails harmlessly when the class exists
  window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           window_class.hInstance, nullptr);
  return window;
}

// Ownership of the heap copy passes to the message once it is posted. If posting fails, the step
// is deleted here and never runs. The thread must pump messages for any step to happen.
void later(std::function<void()> step) {
  auto* heap = new std::function<void()>(std::move(step));
  if (!PostMessageW(step_window(), kRunStep, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

// A minimal glob: '*' matches any run of characters.
bool glob_match(std::wstring_view pattern, std::wstring_view text) {
  // On a mismatch the last "*" takes one more character and matching resumes behind it. For "a*c"
  // on "abcc", the star first takes "b", "c" matches, the text goes on, so the star grows to "bc"
  // and the final "c" matches. Going back to the last star only is enough.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      // Other characters match only themselves, "?" included, and case counts.
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// "scheme://host[:port]" of a URL.
std::wstring origin_of(const std::wstring& url) {
  // Text without "://", such as "about:blank", has no such origin and is returned whole.
  const auto scheme_end = url.find(L"://");
  if (scheme_end == std::wstring::npos) return url;
  const auto path = url.find_first_of(L"/?#", scheme_end + 3);
  return path == std::wstring::npos ? url : url.substr(0, path);
}

// A reference from the page at `base`, made absolute as a browser would for
// the forms that pages use: "/path" from the origin, "./path" and "path"
// from the base's folder; an absolute URL stays as it is.
std::wstring resolve_reference(const std::wstring& base, std::wstring target) {
  if (target.find(L"://") != std::wstring::npos) return target;
  if (target.starts_with(L"/")) return origin_of(base) + target;
  if (target.starts_with(L"./")) target.erase(0, 2);
  const std::wstring origin = origin_of(base);
  std::wstring path = base.substr(origin.size());
  // The query and fragment go first, since a slash inside them would be taken for the end of the
  // folder.
  path = path.substr(0, path.find_first_of(L"?#"));
  const auto slash = path.rfind(L'/');
  return origin + (slash == std::wstring::npos ? L"/" : path.substr(0, slash + 1)) + target;
}

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

// Walks its own copy of the headers, so it does not depend on the object that created it. The
// position runs from 0 to the number of headers; the latter means that no current header is left.
class HeaderIterator final
    : public ComObject<ICoreWebView2HttpHeadersCollectionIterator, IID_ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (!name || !value) return E_POINTER;
    // Past the last header there is nothing to return, and both out parameters stay untouched.
    if (at_ >= headers_.size()) return E_INVALIDARG;
    *name = co_task_copy(headers_[at_].first);
    *value = co_task_copy(headers_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = at_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    if (!has) return E_POINTER;
    // Stops at the end instead of running past it, so further calls keep reporting FALSE.
    if (at_ < headers_.size()) ++at_;
    *has = at_ < headers_.size();
    return S_OK;
  }

 private:
  Headers headers_;
  std::size_t at_ = 0;
};

// Offers the headers through an iterator only; each GetIterator call makes a new one that starts
// at the first header.
class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders, IID_ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    if (!iterator) return E_POINTER;
    *iterator = new HeaderIterator(headers_);
    return S_OK;
  }
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR, LPWSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR, BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return E_NOTIMPL; }

 private:
  Headers headers_;
};

// What a handler sees of one page request. It is fixed at construction, as the setters are not
// implemented, and get_Content gives no request body.
class Request final : public ComObject<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method, Headers headers)
      : uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return text_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return text_out(method_, method); }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = new RequestHeaders(headers_);
    return S_OK;
  }
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream *) override { return E_NOTIMPL; }

 private:
  std::wstring uri_;
  std::wstring method_;
  Headers headers_;
};

// A response as the host made it with CreateWebResourceResponse.
class Response final : public ComObject<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(ComRef<IStream> content, int status, std::wstring reason, std::wstring headers)
      : content(std::move(content)), status(status), reason(std::move(reason)), headers(std::move(headers)) {}
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE get_Content(IStream **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }

  // Public because fetch() reads them straight from the object after a cast; the interface's own
  // getters are not implemented.
  ComRef<IStream> content;
  int status;
  std::wstring reason;
  std::wstring headers;
};

// A deferral of a resource request: the page waits for Complete().
class Deferral final : public ComObject<ICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
 public:
  HRESULT STDMETHODCALLTYPE Complete() override {
    // A deferral completes once; a second call is an error that the host can notice.
    if (completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    completed = true;
    return S_OK;
  }
  // Polled by the wait loop in WebView::fetch, which is what ends the page's wait.
  bool completed = false;
};

// Carries one request to the handlers and their answer back. After the handlers have run, fetch()
// looks at deferral_ to see whether to wait and at response_ for the answer.
class ResourceRequestedArgs final
    : public ComObject<ICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceRequestedArgs(ComRef<ICoreWebView2WebResourceRequest> request) : request_(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  // Gives null with S_OK as long as no handler has put a response.
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  // Replaces an earlier response, so with several handlers the last one to answer wins.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComRef<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  // Reports DOCUMENT for subresources as well, so a handler cannot tell them apart by context.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!deferral) return E_POINTER;
    // One request has at most one deferral here, because fetch() waits for a single completed
    // flag.
    if (deferral_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    deferral_ = ComRef<Deferral>::adopt(new Deferral);
    *deferral = deferral_.get();
    (*deferral)->AddRef();
    return S_OK;
  }

  ComRef<ICoreWebView2WebResourceResponse> response_;
  ComRef<Deferral> deferral_;

 private:
  ComRef<ICoreWebView2WebResourceRequest> request_;
};

// One message from the page, with the URL it claims as its source. The source is given by the
// caller and may differ from the view's current URL, which is how a foreign page is played.
class MessageArgs final
    : public ComObject<ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, json message) : source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return text_out(source_, source); }
  // A string message comes out quoted here: hello is returned as "hello" with its quotation marks,
  // while TryGetWebMessageAsString returns the bare text.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return text_out(widen(message_.dump()), value); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    // Numbers, objects and other non-strings are refused, with *value already null. A host must
    // check the result before it uses the text.
    if (!message_.is_string()) return E_INVALIDARG;
    return text_out(widen(message_.get<std::string>()), value);
  }

 private:
  std::wstring source_;
  json message_;
};

// On failure the error status is CONNECTION_ABORTED whatever the cause, so an HTTP 404 and an
// unanswered request look the same to the host.
class NavigationArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationArgs(bool success, UINT64 id) : success_(success), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    if (!success) return E_POINTER;
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  bool success_;
  UINT64 id_;
};

// IsErrorPage is FALSE even when the document request went unanswered; only NavigationCompleted
// tells the host of the failure.
class ContentLoadingArgs final
    : public ComObject<ICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
    if (!error_page) return E_POINTER;
    *error_page = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
};

// Holds the two switches that the scripted page takes into account; both can be changed at any
// time and count from the next use.
class Settings final : public ComObject<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override { return get(web_messages, value); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    web_messages = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { return get(devtools, value); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    devtools = value;
    return S_OK;
  }
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return E_NOTIMPL; }

  // When FALSE, post_from drops the page's messages without a log entry.
  BOOL web_messages = TRUE;
  // Has no effect of its own; OpenDevToolsWindow logs its value.
  BOOL devtools = TRUE;

 private:
  static HRESULT get(BOOL field, BOOL* value) {
    if (!value) return E_POINTER;
    *value = field;
    return S_OK;
  }
};

// Event handlers by registration token.
template <class H>
class HandlerList {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    // Tokens count up from 1 and are not reused after a removal, so an old token cannot remove a
    // newer handler.
    token->value = ++last_;
    handlers_.emplace(last_, ComRef<H>::share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // An unknown token is ignored and still gives S_OK.
    handlers_.erase(token.value);
    return S_OK;
  }
  // A copy, so that a handler may remove itself while it runs.
  std::vector<ComRef<H>> all() const {
    std::vector<ComRef<H>> copy;
    // The map is ordered by token, so handlers run in the order they were added. The copied
    // references keep a handler alive if it is removed meanwhile, and one removed during a round
    // is still called in that round.
    for (const auto& [token, handler] : handlers_) copy.push_back(handler);
    return copy;
  }

 private:
  std::map<INT64, ComRef<H>> handlers_;
  INT64 last_ = 0;
};

class WebView;

// The object a host gets first: it makes controllers, each with a view of its own, and the
// responses that the host's request handlers put into their event arguments.
class Environment final : public ComObject<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  // Defined further down, because it needs the complete Controller class.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  // Null reason or headers become empty text. The content stream is kept, not read: its bytes are
  // taken later, in WebView::fetch, so the host must leave it readable until then.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = new Response(ComRef<IStream>::share(content), status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

// The scripted page itself. Navigate only posts a step; run_page then fetches the document and its
// subresources through the host's handlers, raises the events and plays the actions. All state
// belongs to one thread, so there are no locks, but handlers may call back into the view while
// run_page is still active.
class WebView final : public ComObject<ICoreWebView2, IID_ICoreWebView2> {
 public:
  // Set by Controller::Close. A page step that has not started yet, message delivery and the wait
  // for a deferral all look at it.
  bool closed = false;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return text_out(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    source_ = uri;
    record({{"event", "navigate"}, {"url", narrow(source_)}});
    // The step holds a reference to the view, so the view outlives a host that lets go of it
    // before the message loop gets there.
    ComRef<WebView> self = ComRef<WebView>::share(this);
    // The URL is copied because source_ may change before the step runs. After two Navigate calls
    // in a row both pages run, each with its own URL. No event is raised before Navigate has
    // returned.
    later([self, url = source_] { self->run_page(url); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return navigation_handlers_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    return navigation_handlers_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    // Stored and logged at once, before the completion. The simulated "script" failure changes
    // only the result passed to the handler, not this list.
    scripts_.emplace_back(script);
    record({{"event", "script_added"}, {"script", narrow(script)}});
    // The id is the list's size after adding, so the first script gets "1". Scripts cannot be
    // removed here, so no id repeats.
    const std::wstring id = std::to_wstring(scripts_.size());
    auto done = ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    const HRESULT result = fails(L"script") ? E_FAIL : S_OK;
    // The handler is optional. The result was decided above, at the time of the call, not when the
    // step runs.
    if (done) later([done, id, result] { done->Invoke(result, id.c_str()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    record({{"event", "script_executed"}, {"script", narrow(script)}});
    auto done = ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
    // No script engine runs: the text is logged and each call reports success with the JSON text
    // null as its result.
    if (done) later([done] { done->Invoke(S_OK, L"null"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    if (!message) return E_INVALIDARG;
    // Parsing without exceptions turns malformed JSON into a discarded value, which the next line
    // refuses, so the log holds only messages that a page could have read.
    const json value = json::parse(narrow(message), nullptr, false);
    if (value.is_discarded()) return E_INVALIDARG;
    record({{"event", "page_received"}, {"data", value}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    if (!message) return E_INVALIDARG;
    // Logged as a JSON string without parsing, so text that looks like an object still appears
    // quoted in the log.
    record({{"event", "page_received"}, {"data", narrow(message)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return content_handlers_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    return content_handlers_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return message_handlers_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return message_handlers_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    // No window opens; the entry tells whether the setting was on at this moment.
    record({{"event", "devtools_opened"}, {"enabled", settings_->devtools != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return resource_handlers_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return resource_handlers_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_INVALIDARG;
    // Kept in the order added and never removed. The context is only logged, as fetch() matches on
    // the URL alone.
    filters_.emplace_back(uri);
    record({{"event", "filter_added"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream *, ICoreWebView2CapturePreviewCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32 *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }

 private:
  // The outcome of one request. With deferred set and answered not set, a handler took a deferral
  // but no usable response came of it; with neither set, no filter matched or no handler answered
  // directly.
  struct Fetched {
    bool deferred = false;
    bool answered = false;
    int status = 0;
    std::string reason;
    json headers = json::object();
    std::string body;
  };

  // Requests `url` as the page would: through the host's handlers when a
  // filter admits it; unanswered otherwise (there is no network here).
  Fetched fetch(const std::wstring& url) {
    Fetched fetched;
    bool filtered = false;
    // One matching filter is enough, and the handlers are called once however many match.
    for (const auto& filter : filters_) filtered = filtered || glob_match(filter, url);
    if (!filtered) return fetched;
    auto request = ComRef<ICoreWebView2WebResourceRequest>::adopt(
        new Request(url, L"GET", {{L"Accept", L"*/*"}, {L"User-Agent", L"WebView2 stand-in"}}));
    auto args = ComRef<ResourceRequestedArgs>::adopt(new ResourceRequestedArgs(request));
    // Handlers run synchronously, so on return they have either put a response, taken a deferral
    // or done nothing.
    for (const auto& handler : resource_handlers_.all()) handler->Invoke(this, args.get());
    // A deferred answer comes later: the page waits for it, running the
    // thread's messages meanwhile, for a generous while.
    if (args->deferral_) {
      fetched.deferred = true;
      // 30 seconds bound the wait, so a host that never completes its deferral cannot hang a test
      // forever.
      const ULONGLONG deadline = GetTickCount64() + 30000;
      while (!args->deferral_->completed && !closed && GetTickCount64() < deadline) {
        // Wakes for a new message or after 50 ms, whichever comes first, so that the completed
        // flag, closing and the deadline are looked at even when no message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        // The host may need this thread's message loop to produce its answer. Steps from later()
        // are dispatched here too, so another page run or a completion can happen in the middle of
        // this call.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
      }
      // Closed or out of time: the request counts as unanswered, and a response put later is not
      // looked at.
      if (!args->deferral_->completed) return fetched;
    }
    // The cast reaches the public fields. It gives null when no response was put, and also for a
    // response object of another class.
    auto* response = dynamic_cast<Response*>(args->response_.get());
    if (!response) return fetched;
    fetched.answered = true;
    fetched.status = response->status;
    fetched.reason = narrow(response->reason);
    // "Name: value" lines, as CreateWebResourceResponse takes them.
    const std::string block = narrow(response->headers);
    std::size_t at = 0;
    // For "A: 1\r\nB: 2" the first line spans 0 to 4; the second starts at 6 and ends at 10, the
    // block's size. Then at is 12 and the loop stops. A final "\r\n" only yields an empty line,
    // which is skipped.
    while (at <= block.size()) {
      auto end = block.find("\r\n", at);
      if (end == std::string::npos) end = block.size();
      const std::string line = block.substr(at, end - at);
      // The separator is a colon and a blank. A line without it is kept under "(malformed)", so
      // that a test sees the mistake in the log. A repeated name keeps its last value.
      if (const auto colon = line.find(": "); colon != std::string::npos)
        fetched.headers[line.substr(0, colon)] = line.substr(colon + 2);
      else if (!line.empty())
        fetched.headers["(malformed)"] = line;
      at = end + 2;
    }
    if (response->content) {
      LARGE_INTEGER start{};
      // The host may have left the stream's position at its end after writing, and reading from
      // there would give an empty body.
      response->content->Seek(start, STREAM_SEEK_SET, nullptr);
      char chunk[4096];
      ULONG got = 0;
      // Stops at the end of the stream, on a read error, or once 64 MiB have been collected.
      while (fetched.body.size() < (64u << 20) && SUCCEEDED(response->content->Read(chunk, sizeof chunk, &got)) && got > 0)
        fetched.body.append(chunk, got);
    }
    return fetched;
  }

  // Leaves out status, reason, headers and body for an unanswered request, so the log does not
  // show a status of 0 as if the host had sent it.
  static json fetched_json(const std::wstring& url, const Fetched& fetched) {
    json entry = {{"url", narrow(url)}, {"answered", fetched.answered}, {"deferred", fetched.deferred}};
    if (fetched.answered) {
      entry["status"] = fetched.status;
      entry["reason"] = fetched.reason;
      entry["headers"] = fetched.headers;
      entry["body"] = fetched.body;
    }
    return entry;
  }

  void post_from(const std::wstring& source, const json& message) {
    // Both conditions drop the message silently. They are checked for each message, so a host that
    // closes the view while handling one gets no later ones.
    if (closed || !settings_->web_messages) return;
    auto args = ComRef<MessageArgs>::adopt(new MessageArgs(source, message));
    for (const auto& handler : message_handlers_.all()) handler->Invoke(this, args.get());
  }

  void run_page(const std::wstring& url) {
    // The host may have closed the view between Navigate and this step; then no event is raised
    // and nothing is logged.
    if (closed) return;
    // May take up to the deferral's time limit and run other messages meanwhile.
    const Fetched document = fetch(url);
    // The new document's content starts loading before any of its scripts.
    record({{"event", "content_loading"}});
    // The id is only previewed here and counted up at completion. When no other page run completes
    // in between, both events carry the same number, 1 for the first page, and the host can pair
    // them.
    auto loading = ComRef<ContentLoadingArgs>::adopt(new ContentLoadingArgs(navigation_id_ + 1));
    for (const auto& handler : content_handlers_.all()) handler->Invoke(this, loading.get());
    json entry = fetched_json(url, document);
    entry["event"] = "document";
    // The document-start scripts in place when the document was created run
    // before any of its own.
    entry["scripts_before_page"] = json::array();
    // Read after the request and the ContentLoading handlers, so scripts that the host registers
    // during either of them are included. Those added later do not appear in this entry.
    for (const auto& script : scripts_) entry["scripts_before_page"].push_back(narrow(script));
    record(entry);

    // Its subresources, by their src attributes.
    const std::string& body = document.body;
    // A plain text search, not an HTML parser: it finds double-quoted attributes only, wherever
    // they stand in the text. An unanswered document has an empty body and so no subresources.
    for (std::size_t at = body.find("src=\""); at != std::string::npos; at = body.find("src=\"", at)) {
      // Steps over the five characters of src=" to the start of the value.
      at += 5;
      const auto end = body.find('"', at);
      // Without a closing quotation mark there is no value to take, and the scan ends.
      if (end == std::string::npos) break;
      // Relative to this page's own URL rather than source_, which a Navigate call made meanwhile
      // may have changed.
      const std::wstring target = resolve_reference(url, widen(body.substr(at, end - at)));
      json sub = fetched_json(target, fetch(target));
      sub["event"] = "subresource";
      record(sub);
    }

    // Only the document decides: a failed subresource leaves the navigation successful. 204 counts
    // as success, 304 and 404 do not.
    const bool success = document.answered && document.status >= 200 && document.status < 300;
    record({{"event", "navigation_completed"}, {"success", success}});
    // Counts up before use, so ids start at 1 and 0 stands for no completed navigation.
    auto args = ComRef<NavigationArgs>::adopt(new NavigationArgs(success, ++navigation_id_));
    for (const auto& handler : navigation_handlers_.all()) handler->Invoke(this, args.get());

    // A named file takes the place of the built-in messages even when it is empty or cannot be
    // read.
    if (const auto actions = page_actions()) {
      for (const auto& action : *actions) run_action(url, action);
    } else {
      post_from(url, "hello from the page");
      // Same text, other origin: the log and the host's behaviour then show whether it looks at
      // the source of a message.
      post_from(L"https://foreign.example/page", "hello from the page");
      post_from(url, json{{"not", "a string"}});
    }
    // Marks the end of the script, so a test can wait for this line before it examines the log.
    record({{"event", "page_done"}});
  }

  // The actions of the file QUORVEL_WEBVIEW2_STAND_IN_PAGE names; nullopt
  // when none is named.
  static std::optional<std::vector<json>> page_actions() {
    wchar_t path[32768];
    const DWORD length = GetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_PAGE", path, 32768);
    // No value is told apart from a file without actions: only nullopt makes run_page post its
    // default messages.
    if (length == 0 || length >= 32768) return std::nullopt;
    std::vector<json> actions;
    FILE* file = _wfopen(path, L"rb");
    if (!file) {
      record({{"event", "page_unreadable"}, {"path", narrow(path)}});
      // An empty list, not nullopt, so a wrong path shows up as page_unreadable in the log instead
      // of being covered by the default messages.
      return actions;
    }
    std::string text;
    char chunk[4096];
    // Reads until the end of the file or until 1 MiB has been collected.
    for (std::size_t got; text.size() < (1u << 20) && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
      text.append(chunk, got);
    std::fclose(file);
    std::size_t at = 0;
    while (at < text.size()) {
      auto end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      json action = json::parse(text.substr(at, end - at), nullptr, false);
      // Blank lines, malformed lines and values that are no objects are skipped without a log
      // entry. A CR before the line feed is white space in JSON, so files with Windows line ends
      // work.
      if (action.is_object()) actions.push_back(std::move(action));
      at = end + 1;
    }
    return actions;
  }

  // The bridge token of the document-start scripts: the first
  // "token":"..." value in them.
  std::string bridge_token() const {
    // Takes the scripts in the order they were registered; the first one that holds a complete
    // value decides.
    for (const auto& script : scripts_) {
      const std::string text = narrow(script);
      const auto key = text.find("\"token\":\"");
      if (key == std::string::npos) continue;
      // The searched text is nine characters long. In {"token":"abc"} it starts at 1, so the value
      // starts at 10 and ends before 13, giving abc.
      const auto start = key + 9;
      const auto end = text.find('"', start);
      // A value without its closing quotation mark is passed over, and the next script is tried.
      if (end != std::string::npos) return text.substr(start, end - start);
    }
    // With no token in any script, with_token replaces its placeholder by nothing.
    return {};
  }

  json with_token(json value) const {
    // Only a message that is itself a string gets the token. Strings inside an object or array are
    // posted as written.
    if (value.is_string()) {
      std::string text = value.get<std::string>();
      for (auto at = text.find("{token}"); at != std::string::npos; at = text.find("{token}", at))
        text.replace(at, 7, bridge_token());
      return text;
    }
    return value;
  }

  void run_action(const std::wstring& url, const json& action) {
    // One action does one thing: "post" is looked for first, then "navigate", then "fetch". An
    // object with none of them does nothing.
    if (const auto post = action.find("post"); post != action.end()) {
      const auto source = action.find("source");
      // The default source is source_, not url, so messages posted after a "navigate" action come
      // from the new page's URL.
      post_from(source != action.end() && source->is_string() ? widen(source->get<std::string>()) : source_,
                with_token(*post));
    } else if (const auto away = action.find("navigate"); away != action.end() && away->is_string()) {
      // A link that the user follows: the top frame shows that page from
      // now on, a page that runs no actions of its own.
      source_ = widen(away->get<std::string>());
      // Only the reported URL changes. Nothing is requested, no navigation event is raised, and
      // the remaining actions of the file go on.
      record({{"event", "navigated_away"}, {"url", away->get<std::string>()}});
    } else if (const auto fetch_target = action.find("fetch"); fetch_target != action.end() && fetch_target->is_string()) {
      // Relative targets still refer to the page whose actions are running, even after a
      // "navigate" action.
      const std::wstring target = resolve_reference(url, widen(fetch_target->get<std::string>()));
      json entry = fetched_json(target, this->fetch(target));
      entry["event"] = "fetched";
      record(entry);
    }
  }

  // Made together with the view, so get_Settings has an object to return from the start.
  ComRef<Settings> settings_ = ComRef<Settings>::adopt(new Settings);
  // What get_Source reports until the first Navigate, which changes it at once, before the page
  // has loaded.
  std::wstring source_ = L"about:blank";
  // Holds each registered script in order; its size also supplies the ids that the host receives.
  std::vector<std::wstring> scripts_;
  std::vector<std::wstring> filters_;
  // One list per event, each with its own token count, so a token is valid only for the event it
  // was returned for.
  HandlerList<ICoreWebView2WebResourceRequestedEventHandler> resource_handlers_;
  HandlerList<ICoreWebView2WebMessageReceivedEventHandler> message_handlers_;
  HandlerList<ICoreWebView2NavigationCompletedEventHandler> navigation_handlers_;
  HandlerList<ICoreWebView2ContentLoadingEventHandler> content_handlers_;
  // The number of navigations completed so far.
  UINT64 navigation_id_ = 0;
};

// Owns the view and plays the part of the window around it. Visibility and bounds are stored and
// logged but draw nothing, which lets a test check what the host set without a browser window.
class Controller final : public ComObject<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : parent_(parent) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (!visible) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    // BOOL may hold any non-zero value; the comparison logs a proper true or false.
    record({{"event", "visible"}, {"visible", visible != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    // Edges, not a size: right minus left is the width.
    record({{"event", "bounds"}, {"left", bounds.left}, {"top", bounds.top}, {"right", bounds.right}, {"bottom", bounds.bottom}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Only marks the view. The object lives on while references remain, and page steps already
    // queued find the mark and return.
    view_->closed = true;
    record({{"event", "closed"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!view) return E_POINTER;
    // After Close no new reference to the view is handed out, though a pointer that the host took
    // earlier still refers to a living object.
    if (view_->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    *view = view_.get();
    (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  // Not used by the host: not implemented.
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }

 private:
  // Kept only to be returned; no child window is created in it.
  HWND parent_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  // One view per controller, made with it and shared by reference with the host and with queued
  // steps.
  ComRef<WebView> view_ = ComRef<WebView>::adopt(new WebView);
};

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  // Bad arguments fail at once through the return value, and the handler is then not called.
  // Failures after this point reach the host through the handler only.
  if (!IsWindow(parent)) return E_INVALIDARG;
  record({{"event", "controller_requested"}});
  // Held until the step has run, so the host may release its own reference as soon as this call
  // returns.
  auto done = ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
  later([done, parent] {
    // The request itself was accepted and logged before, so a host must cope with S_OK here and an
    // error in the completion.
    if (fails(L"controller")) {
      done->Invoke(E_ABORT, nullptr);
      return;
    }
    // The local reference is dropped when the step ends, so a host that wants to keep the
    // controller must take a reference of its own in the completion.
    auto controller = ComRef<ICoreWebView2Controller>::adopt(new Controller(parent));
    done->Invoke(S_OK, controller.get());
  });
  return S_OK;
}

// The options as the loader reads them.
json options_json(ICoreWebView2EnvironmentOptions* options) {
  json entry = json::object();
  // Without options the log entry has neither browser_arguments nor schemes.
  if (!options) return entry;
  LPWSTR text = nullptr;
  if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) entry["browser_arguments"] = narrow_or_empty(text);
  // Freed whether or not the getter succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(text);
  // Custom schemes need this newer interface. An options object without it simply leaves "schemes"
  // out of the entry.
  ComRef<ICoreWebView2EnvironmentOptions4> options4;
  if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(options4.put()))))
    return entry;
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  if (FAILED(options4->GetCustomSchemeRegistrations(&count, &registrations))) return entry;
  // Set even when count is 0, so the log tells an empty list of registrations from one that could
  // not be read.
  entry["schemes"] = json::array();
  for (UINT32 i = 0; i < count; ++i) {
    // The caller receives one reference per element. adopt takes it over, and it is released at
    // the end of each round, while the array itself is freed after the loop.
    auto registration = ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(registrations[i]);
    json scheme;
    LPWSTR name = nullptr;
    if (SUCCEEDED(registration->get_SchemeName(&name))) scheme["name"] = narrow_or_empty(name);
    CoTaskMemFree(name);
    BOOL flag = FALSE;
    // flag is used for two getters in turn and read only when the call succeeded, so a failed one
    // leaves its key out instead of logging a stale value.
    if (SUCCEEDED(registration->get_TreatAsSecure(&flag))) scheme["secure"] = flag != FALSE;
    if (SUCCEEDED(registration->get_HasAuthorityComponent(&flag))) scheme["authority"] = flag != FALSE;
    UINT32 origin_count = 0;
    LPWSTR* origins = nullptr;
    if (SUCCEEDED(registration->GetAllowedOrigins(&origin_count, &origins))) {
      scheme["allowed_origins"] = json::array();
      for (UINT32 j = 0; j < origin_count; ++j) {
        scheme["allowed_origins"].push_back(narrow_or_empty(origins[j]));
        // Both levels belong to the caller: each origin string, then the array that held them.
        CoTaskMemFree(origins[j]);
      }
      CoTaskMemFree(origins);
    }
    entry["schemes"].push_back(scheme);
  }
  CoTaskMemFree(registrations);
  return entry;
}

}  // namespace

// The entry point a host calls first. It checks and logs the request at once and delivers the
// environment later, through the calling thread's message loop, so a host that waits without
// pumping messages never gets its completion.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  // A missing runtime is reported by the return value, with neither a log entry nor a call of the
  // handler.
  if (fails(L"no-runtime")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Read during the call, because the options object is not kept and the host may release it
  // afterwards.
  json entry = options_json(options);
  entry["event"] = "environment_created";
  entry["browser_folder"] = narrow_or_empty(browser_folder);
  entry["user_data_folder"] = narrow_or_empty(user_data_folder);
  // Logged before the outcome is known, so the entry is there even when the "environment" failure
  // is about to be reported.
  record(entry);
  auto done = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  later([done] {
    // Looked up when the step runs, not when the host made the call.
    if (fails(L"environment")) {
      done->Invoke(E_FAIL, nullptr);
      return;
    }
    // As with the controller, the host must take its own reference during Invoke to keep the
    // environment.
    auto environment = ComRef<ICoreWebView2Environment>::adopt(new Environment);
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The short form: default folders and no options, with the same log entry, simulated failures
  // and delivery as the full call.
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}
