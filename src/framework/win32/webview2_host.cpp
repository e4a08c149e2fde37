#include "framework/win32/webview2_host.hpp"

#include <shlwapi.h>

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <utility>

#include "framework/protocol.hpp"
#include "framework/win32/webview2_com.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::framework {
namespace {

using platform::win32::narrow;
using platform::win32::widen;
using win32::ComObject;
using win32::ComRef;
using win32::make_handler;

// A string that WebView2 allocated for us with CoTaskMemAlloc.
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  std::string utf8() const { return text_ ? narrow(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(code);
}

// Why the environment failed. The loader answers "file not found" when no
// WebView2 runtime is installed, which deserves to be said plainly.
std::string environment_error(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
    return "no WebView2 runtime is installed (" + hresult_text(hr) + ")";
  return "the WebView2 environment could not be created: " + hresult_text(hr);
}

// A copy of a string with CoTaskMemAlloc, as WebView2 expects of the
// strings that it is handed through an out parameter.
LPWSTR co_task_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::char_traits<wchar_t>::copy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The registration of the application's own scheme: secure, with an
// authority ("localhost"), reachable from its own pages only.
class SchemeRegistration final
    : public ComObject<ICoreWebView2CustomSchemeRegistration, IID_ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring scheme, std::wstring origin)
      : scheme_(std::move(scheme)), origin_(std::move(origin)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = co_task_copy(scheme_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (!*origins) return E_OUTOFMEMORY;
    (*origins)[0] = co_task_copy(origin_);
    if (!(*origins)[0]) {
      CoTaskMemFree(*origins);
      *origins = nullptr;
      return E_OUTOFMEMORY;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  std::wstring scheme_;
  std::wstring origin_;
};

// The environment's options: the extra browser arguments and, for an origin
// of a scheme of our own, its registration. The loader asks for them through
// ICoreWebView2EnvironmentOptions and ICoreWebView2EnvironmentOptions4.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions(std::wstring arguments, ComRef<ICoreWebView2CustomSchemeRegistration> scheme)
      : arguments_(std::move(arguments)), scheme_(std::move(scheme)) {}
  virtual ~EnvironmentOptions() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return text_out(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return text_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  // The runtime release that the SDK was made for: the loader refuses older
  // runtimes, which would lack interfaces the host relies on.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return text_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (!scheme_) return S_OK;
    *registrations =
        static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!*registrations) return E_OUTOFMEMORY;
    (*registrations)[0] = scheme_.get();
    scheme_->AddRef();
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT text_out(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_task_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }

  std::atomic<ULONG> refs_{1};
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_ = QUORVEL_WEBVIEW2_TARGET_VERSION;
  ComRef<ICoreWebView2CustomSchemeRegistration> scheme_;
};

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The loader's entry point from WebView2Loader.dll in `folder`. The library
// stays loaded for the rest of the process: environments that it made may
// still be running code from it.
std::expected<CreateEnvironmentFn, std::string> load_loader(const std::wstring& folder) {
  const std::wstring path = folder + L"\\WebView2Loader.dll";
  // Only the named file: the DLL search order is not consulted, so no
  // WebView2Loader.dll from the working folder or PATH is picked up.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return std::unexpected("the WebView2 loader could not be loaded from " + narrow(path) + ": " +
                           platform::win32::last_error_text());
  auto* entry = GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
  if (!entry)
    return std::unexpected(narrow(path) + " has no CreateCoreWebView2EnvironmentWithOptions: " +
                           platform::win32::last_error_text());
  return reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(entry));
}

const char* usual_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

// WebView2 takes a response's headers as one text of "Name: value" lines. A
// name or value with a line break would add headers nobody gave; such a
// header is left out.
std::wstring header_block(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      continue;
    if (!block.empty()) block += "\r\n";
    block += name;
    block += ": ";
    block += value;
  }
  return widen(block);
}

// The scheme of an origin such as "quorvel-app://localhost".
std::string scheme_of(std::string_view origin) {
  const auto colon = origin.find("://");
  return colon == std::string_view::npos ? std::string() : std::string(origin.substr(0, colon));
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Hands `args` the answer `resource`, made into a WebView2 response.
HRESULT put_response(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                     WebResource resource) {
  if (resource.body.size() > UINT_MAX) resource = WebResource{500, {}, {}, {}};
  ComRef<IStream> body =
      ComRef<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(resource.body.data()),
                                               static_cast<UINT>(resource.body.size())));
  if (!body) return E_OUTOFMEMORY;
  const std::wstring reason = widen(resource.reason.empty() ? usual_reason(resource.status) : resource.reason);
  const std::wstring header_text = header_block(resource.headers);
  ComRef<ICoreWebView2WebResourceResponse> response;
  const HRESULT hr = environment->CreateWebResourceResponse(body.get(), resource.status, reason.c_str(),
                                                            header_text.c_str(), response.put());
  if (FAILED(hr) || !response) return FAILED(hr) ? hr : E_FAIL;
  return args->put_Response(response.get());
}

// A request whose answer comes later. It is answered once: by send(), or,
// when the answer is dropped unsent, with an empty 500 as it goes.
class PendingAnswer {
 public:
  PendingAnswer(ComRef<ICoreWebView2Environment> environment, ComRef<ICoreWebView2WebResourceRequestedEventArgs> args,
                ComRef<ICoreWebView2Deferral> deferral)
      : environment_(std::move(environment)), args_(std::move(args)), deferral_(std::move(deferral)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { send(WebResource{500, {}, {}, {}}); }

  void send(WebResource resource) {
    if (!deferral_) return;
    put_response(environment_.get(), args_.get(), std::move(resource));
    deferral_->Complete();
    deferral_.reset();
    args_.reset();
    environment_.reset();
  }

 private:
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComRef<ICoreWebView2Deferral> deferral_;
};

// A document-start script that runs in the top frame of a page of `origin`
// only: WebView2 itself would run it in every frame of every page.
std::wstring guarded_script(const std::string& origin, const std::string& script) {
  return widen("if (window === window.top && window.location.origin === " + nlohmann::json(origin).dump() + ") {\n" +
               script + "\n}");
}

}  // namespace

struct WebViewHost::Impl {
  WebViewHostOptions options;
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;
  EventRegistrationToken resource_token{};
  EventRegistrationToken message_token{};
  EventRegistrationToken navigation_token{};
  EventRegistrationToken content_token{};
  bool first_navigation_done = false;

  ~Impl() {
    if (view) {
      view->remove_WebResourceRequested(resource_token);
      view->remove_WebMessageReceived(message_token);
      view->remove_NavigationCompleted(navigation_token);
      if (options.on_new_document) view->remove_ContentLoading(content_token);
    }
    if (controller) controller->Close();
  }

  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message_received(ICoreWebView2WebMessageReceivedEventArgs* args);
  // Registers the handlers and the scripts; `done` runs when every script
  // is in place.
  void set_up(std::unique_ptr<Impl> self, Done done);
};

HRESULT WebViewHost::Impl::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args || (!options.serve && !options.serve_later)) return S_OK;
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;

  WebRequest web_request;
  {
    CoTaskText uri;
    if (FAILED(request->get_Uri(uri.put()))) return S_OK;
    web_request.url = uri.utf8();
  }
  // The filter admits the origin's URLs only; what else arrives is not ours
  // to answer.
  if (!url_in_origin(web_request.url, options.scheme_origin)) return S_OK;
  {
    CoTaskText method;
    if (SUCCEEDED(request->get_Method(method.put()))) web_request.method = method.utf8();
  }
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  ComRef<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers && SUCCEEDED(headers->GetIterator(iterator.put())) &&
      iterator) {
    BOOL has = FALSE;
    // A bound on the count guards against an iterator that never ends.
    for (int i = 0; i < 1000 && SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has; ++i) {
      CoTaskText name;
      CoTaskText value;
      if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put())))
        web_request.headers.emplace_back(name.utf8(), value.utf8());
      BOOL next = FALSE;
      if (FAILED(iterator->MoveNext(&next)) || !next) break;
    }
  }

  if (options.serve_later) {
    // The answer comes later: the request is held open with a deferral
    // until it does. An answer that is dropped unsent still closes it.
    ComRef<ICoreWebView2Deferral> deferral;
    const HRESULT hr = args->GetDeferral(deferral.put());
    if (FAILED(hr) || !deferral) return FAILED(hr) ? hr : E_FAIL;
    auto pending = std::make_shared<PendingAnswer>(environment, ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args),
                                                   std::move(deferral));
    try {
      options.serve_later(web_request, [pending](WebResource resource) { pending->send(std::move(resource)); });
    } catch (...) {
      pending->send(WebResource{500, {}, {}, {}});
    }
    return S_OK;
  }

  WebResource resource;
  try {
    resource = options.serve(web_request);
  } catch (...) {
    resource = WebResource{500, {}, {}, {}};
  }
  return put_response(environment.get(), args, std::move(resource));
}

HRESULT WebViewHost::Impl::on_message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!args || !options.on_message) return S_OK;
  CoTaskText source;
  if (FAILED(args->get_Source(source.put()))) return S_OK;
  const std::string page = source.utf8();
  // Only the application's own pages have a bridge; a message of any other
  // page is dropped unread.
  if (!url_in_origin(page, options.scheme_origin)) return S_OK;
  // The bridge speaks in strings; any other value is no call of ours.
  CoTaskText text;
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
  // A copy runs: the receiver may close this web view, and with it the
  // options, while it handles the message.
  auto receive = options.on_message;
  receive(page, text.utf8());
  return S_OK;
}

void WebViewHost::Impl::set_up(std::unique_ptr<Impl> self, Done done) {
  Impl* impl = self.get();
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(options.devtools ? TRUE : FALSE);
  }

  HRESULT hr = S_OK;
  if (options.serve || options.serve_later) {
    const std::wstring filter = widen(options.scheme_origin + "/*");
    hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return done(std::unexpected("the web view refused the resource filter: " + hresult_text(hr)));
    auto* handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                                 IID_ICoreWebView2WebResourceRequestedEventHandler>(
        [impl](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          return impl->on_resource_requested(args);
        });
    hr = view->add_WebResourceRequested(handler, &resource_token);
    handler->Release();
    if (FAILED(hr)) return done(std::unexpected("the web view refused the resource handler: " + hresult_text(hr)));
  }
  {
    auto* handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
        [impl](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          return impl->on_message_received(args);
        });
    hr = view->add_WebMessageReceived(handler, &message_token);
    handler->Release();
    if (FAILED(hr)) return done(std::unexpected("the web view refused the message handler: " + hresult_text(hr)));
  }
  {
    auto* handler = make_handler<ICoreWebView2NavigationCompletedEventHandler,
                                 IID_ICoreWebView2NavigationCompletedEventHandler>(
        [impl](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
          if (impl->first_navigation_done) return S_OK;
          impl->first_navigation_done = true;
          // A copy runs, as the callee may close this web view.
          if (auto notify = impl->options.on_first_navigation_done) notify();
          return S_OK;
        });
    hr = view->add_NavigationCompleted(handler, &navigation_token);
    handler->Release();
    if (FAILED(hr)) return done(std::unexpected("the web view refused the navigation handler: " + hresult_text(hr)));
  }
  if (options.on_new_document) {
    auto* handler = make_handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
        [impl](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
          // A copy runs, as the callee may close this web view.
          if (auto notify = impl->options.on_new_document) notify();
          return S_OK;
        });
    hr = view->add_ContentLoading(handler, &content_token);
    handler->Release();
    if (FAILED(hr)) return done(std::unexpected("the web view refused the content handler: " + hresult_text(hr)));
  }

  // The scripts go in one after the other, each once the previous one is
  // registered; the host is handed out when the last one is, so that every
  // navigation it makes already runs them. Each runs in the top frame of a
  // page of the application's own origin only, like on the other platforms:
  // WebView2 itself would run it in every frame of every page.
  struct Pending {
    std::unique_ptr<Impl> impl;
    Done done;
    std::vector<std::wstring> scripts;
    std::size_t next = 0;
  };
  auto pending = std::make_shared<Pending>();
  pending->impl = std::move(self);
  pending->done = std::move(done);
  for (const auto& script : options.document_start_scripts)
    pending->scripts.push_back(guarded_script(options.scheme_origin, script));

  // Adds the next script, or hands out the host when none is left.
  struct Step {
    static void run(const std::shared_ptr<Pending>& pending) {
      if (pending->next == pending->scripts.size()) {
        auto finish = std::move(pending->done);
        finish(std::unique_ptr<WebViewHost>(new WebViewHost(std::move(pending->impl))));
        return;
      }
      const std::wstring& script = pending->scripts[pending->next];
      auto* handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                   IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [pending](HRESULT result, LPCWSTR) -> HRESULT {
            if (!pending->done) return S_OK;
            if (FAILED(result)) {
              auto finish = std::move(pending->done);
              pending->impl.reset();
              finish(std::unexpected("the web view refused a document-start script: " + hresult_text(result)));
              return S_OK;
            }
            ++pending->next;
            run(pending);
            return S_OK;
          });
      const HRESULT hr = pending->impl->view->AddScriptToExecuteOnDocumentCreated(script.c_str(), handler);
      handler->Release();
      if (FAILED(hr) && pending->done) {
        auto finish = std::move(pending->done);
        pending->impl.reset();
        finish(std::unexpected("the web view refused a document-start script: " + hresult_text(hr)));
      }
    }
  };
  Step::run(pending);
}

void WebViewHost::create(HWND parent, WebViewHostOptions options, Done done) {
  const std::wstring folder = options.loader_folder.empty() ? executable_folder() : options.loader_folder;
  auto create_environment = load_loader(folder);
  if (!create_environment) return done(std::unexpected(create_environment.error()));

  ComRef<ICoreWebView2CustomSchemeRegistration> scheme;
  if (const std::string name = scheme_of(options.scheme_origin); !name.empty() && !is_web_scheme(name))
    scheme = ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(
        new SchemeRegistration(widen(name), widen(options.scheme_origin)));
  auto environment_options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(options.browser_arguments, std::move(scheme)));

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // The state travels through the two completions; `done` is called exactly
  // once, by whichever step ends the creation.
  struct Creation {
    std::unique_ptr<Impl> impl;
    Done done;
    void fail(std::string why) {
      impl.reset();
      if (done) std::exchange(done, nullptr)(std::unexpected(std::move(why)));
    }
  };
  auto creation = std::make_shared<Creation>(std::move(impl), std::move(done));

  auto* environment_done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [creation, parent](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (FAILED(result) || !environment) {
          creation->fail(environment_error(FAILED(result) ? result : E_FAIL));
          return S_OK;
        }
        creation->impl->environment = ComRef<ICoreWebView2Environment>::share(environment);
        auto* controller_done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                             IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [creation, parent](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
              if (FAILED(result) || !controller) {
                creation->fail("the web view could not be created: " + hresult_text(FAILED(result) ? result : E_FAIL));
                return S_OK;
              }
              Impl& impl = *creation->impl;
              impl.controller = ComRef<ICoreWebView2Controller>::share(controller);
              if (FAILED(controller->get_CoreWebView2(impl.view.put())) || !impl.view) {
                creation->fail("the web view has no core web view");
                return S_OK;
              }
              RECT bounds{};
              GetClientRect(parent, &bounds);
              controller->put_Bounds(bounds);
              controller->put_IsVisible(TRUE);
              impl.set_up(std::move(creation->impl), std::exchange(creation->done, nullptr));
              return S_OK;
            });
        const HRESULT hr = environment->CreateCoreWebView2Controller(parent, controller_done);
        controller_done->Release();
        if (FAILED(hr)) creation->fail("the web view could not be created: " + hresult_text(hr));
        return S_OK;
      });
  const std::wstring& data_folder = creation->impl->options.user_data_folder;
  const HRESULT hr = (*create_environment)(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(),
                                           environment_options.get(), environment_done);
  environment_done->Release();
  if (FAILED(hr)) creation->fail(environment_error(hr));
}

WebViewHost::WebViewHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebViewHost::~WebViewHost() = default;

void WebViewHost::navigate(const std::string& url) { impl_->view->Navigate(widen(url).c_str()); }

void WebViewHost::post_message(const std::string& json) { impl_->view->PostWebMessageAsJson(widen(json).c_str()); }

void WebViewHost::post_string(const std::string& text) { impl_->view->PostWebMessageAsString(widen(text).c_str()); }

void WebViewHost::evaluate(const std::string& script) {
  auto* ignore_result =
      make_handler<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>(
          [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  impl_->view->ExecuteScript(widen(script).c_str(), ignore_result);
  ignore_result->Release();
}

void WebViewHost::add_document_start_script(const std::string& script) {
  auto* ignore_result = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                     IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  impl_->view->AddScriptToExecuteOnDocumentCreated(guarded_script(impl_->options.scheme_origin, script).c_str(),
                                                   ignore_result);
  ignore_result->Release();
}

std::string WebViewHost::source() const {
  CoTaskText uri;
  if (FAILED(impl_->view->get_Source(uri.put()))) return {};
  return uri.utf8();
}

void WebViewHost::resize(RECT bounds) { impl_->controller->put_Bounds(bounds); }

void WebViewHost::set_visible(bool visible) { impl_->controller->put_IsVisible(visible ? TRUE : FALSE); }

void WebViewHost::open_devtools() {
  if (impl_->options.devtools) impl_->view->OpenDevToolsWindow();
}

}  // namespace qv::framework
