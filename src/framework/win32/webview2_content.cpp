#include "framework/win32/webview2_content.hpp"

#include <windows.h>

#include <objbase.h>
#include <wincrypt.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "framework/app_core.hpp"
#include "framework/assets.hpp"
#include "framework/bridge.hpp"
#include "framework/log_targets.hpp"
#include "framework/protocol.hpp"
#include "framework/win32/webview2_host.hpp"
#include "logging/log.hpp"
#include "platform/known_folders.hpp"
#include "platform/win32/win32_support.hpp"
#include "util/text.hpp"

namespace qv::framework {
namespace {

using Answer = std::move_only_function<void(WebResource)>;

// What the web view's callbacks share with the content. They hold it
// weakly: once the window's content is gone, they do nothing.
struct ViewState {
  std::weak_ptr<AppCore> core;
  PageSource pages;
  std::string label;
  std::string token;
  std::unique_ptr<WebViewHost> host;
  // Until the web view exists: its bounds and the page scripts added so far.
  std::optional<RECT> bounds;
  std::vector<std::string> later_scripts;

  // Whether the top frame shows a page of the application's own origin:
  // only such a page hears answers, events and channel messages.
  bool shows_app_page() const { return host && is_app_origin_url(pages, host->source()); }

  void post_to_page(const nlohmann::json& message) const {
    if (shows_app_page()) host->post_message(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

// Text for a JSON string: bytes that are not UTF-8 become U+FFFD.
std::string valid_text(const std::string& text) { return util::is_valid_utf8(text) ? text : util::utf8_lossy(text); }

std::vector<std::uint8_t> decode_base64(const std::string& text) {
  if (text.empty() || text.size() > 0xFFFFFFFFu) return {};
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                            nullptr))
    return {};
  std::vector<std::uint8_t> bytes(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, bytes.data(), &size,
                            nullptr, nullptr))
    return {};
  bytes.resize(size);
  return bytes;
}

// A bridge call from a page of the application's own origin, as the web
// view hands it over (the host drops the messages of every other page).
void receive_call(const std::shared_ptr<ViewState>& state, const std::string& page_url, const std::string& message) {
  auto core = state->core.lock();
  if (!core) return;
  auto page_call = read_page_call(message, state->token);
  if (!page_call) return;
  // An answer finds its call by the call's number; a call without one could
  // never be answered and is no call of the bridge script's.
  if (!page_call->id.is_number_integer()) return;
  if (page_call->replaced)
    log::warn(target::kBridge, "A call held text that is not valid Unicode; it was read with U+FFFD in its place",
              {{"command", page_call->command}, {"window", state->label}});

  Invocation call;
  call.command = std::move(page_call->command);
  call.window_label = state->label;
  call.webview_label = state->label;
  call.page_url = page_url;
  if (page_call->raw_base64) {
    call.payload.body = decode_base64(*page_call->raw_base64);
  } else {
    call.payload.body = std::move(page_call->payload);
  }
  std::weak_ptr<ViewState> weak_state = state;
  std::weak_ptr<AppCore> weak_core = core;
  // The answer is always queued to the main loop, also when it is given on
  // the main thread: events and channel messages that the command sent
  // before answering are queued the same way and so reach the page first.
  call.responder = std::make_shared<InvokeResponder>(
      [weak_state, weak_core, id = std::move(page_call->id)](InvokeResult result) {
        auto alive = weak_core.lock();
        if (!alive) return;
        alive->loop->post([weak_state, message = nlohmann::json{{"quorvel", "answer"}, {"id", id},
                                                                {"reply", answer_text(result)}}] {
          if (auto state = weak_state.lock()) state->post_to_page(message);
        });
      });
  dispatch_invocation(AppHandle(core), std::move(call));
}

// The path of a request of the application's own origin, without its query
// and fragment, as the asset table is asked for it.
std::string request_path(const std::string& url, std::string_view origin) {
  std::string path = url.substr(std::min(url.size(), origin.size()));
  path.resize(std::min(path.size(), path.find_first_of("?#")));
  return path.empty() ? "/" : path;
}

WebResource web_resource(std::optional<AssetResponse> response) {
  if (!response) return WebResource{404, {}, {{"Content-Type", "text/plain"}}, {}};
  WebResource resource;
  resource.status = 200;
  if (response->csp) resource.headers.emplace_back("Content-Security-Policy", *response->csp);
  resource.headers.emplace_back("Content-Type", response->mime_type);
  resource.body = std::move(response->bytes);
  return resource;
}

// Answers a request from the embedded assets. A small file is answered at
// once; decoding a large one takes a while: it happens on a worker, so that
// the main thread keeps drawing, and the answer goes back to the web view's
// thread.
void serve_from_assets(const std::weak_ptr<AppCore>& weak_core, const WebRequest& request, Answer answer) {
  auto core = weak_core.lock();
  if (!core) return;
  auto assets = core->context.assets;
  std::optional<std::string> csp = core->context.csp;
  std::string path = request_path(request.url, kAppOrigin);
  if (!assets || serve_inline(*assets, path)) {
    answer(web_resource(serve_asset(assets, csp, path)));
    return;
  }
  // The answer holds the web view's objects, which may only be released on
  // its thread: should the loop be gone, it is left alone rather than
  // released on the worker.
  auto* held = new Answer(std::move(answer));
  async::post([held, assets, csp, path, weak_core] {
    std::optional<AssetResponse> response = serve_asset(assets, csp, path);
    auto alive = weak_core.lock();
    if (!alive) return;
    alive->loop->post([held, resource = web_resource(std::move(response))]() mutable {
      std::unique_ptr<Answer> owned(held);
      (*owned)(std::move(resource));
    });
  });
}

std::wstring user_data_folder(const AppCore& core, const WindowOptions& options) {
  if (!options.data_directory.empty()) return options.data_directory.wstring();
  // WebView2's own default lies beside the executable, which an installed
  // program may not write to: the user's local application data is used.
  if (core.context.identifier.empty()) return {};
  const auto local = platform::local_data_dir();
  return local ? (*local / platform::win32::widen(core.context.identifier)).wstring() : std::wstring();
}

class WebView2Content final : public WindowContent {
 public:
  explicit WebView2Content(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}
  ~WebView2Content() override { state_->host.reset(); }

  void resize(RECT bounds) override {
    state_->bounds = bounds;
    if (state_->host) state_->host->resize(bounds);
  }

  void add_page_script(const std::string& source) override {
    if (!state_->host) {
      state_->later_scripts.push_back(source);
      return;
    }
    state_->host->add_document_start_script(source);
    if (state_->shows_app_page()) state_->host->evaluate(source);
  }

  void deliver(const char* kind, const std::string& key, const std::string& json_text,
               const std::string& target_json) override {
    state_->post_to_page({{"quorvel", "deliver"},
                          {"kind", kind},
                          {"key", valid_text(key)},
                          {"text", valid_text(json_text)},
                          {"target", target_json}});
  }

  void toggle_devtools() override {
    if (state_->host) state_->host->open_devtools();
  }

 private:
  std::shared_ptr<ViewState> state_;
};

}  // namespace

std::unique_ptr<WindowContent> make_webview2_content(const std::shared_ptr<AppCore>& core, Win32WindowImpl& window,
                                                     const WindowOptions& options) {
  // WebView2 lives in a single-threaded apartment on the thread of its
  // windows. The main thread joins one for the rest of the process; a thread
  // that already chose one keeps it (and WebView2 then says what it lacks).
  static const bool in_apartment = [] {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
      log::warn(target::kWindow, "The main thread is in no single-threaded COM apartment", {{"error", code}});
    }
    return SUCCEEDED(hr);
  }();
  (void)in_apartment;

  auto state = std::make_shared<ViewState>();
  state->core = core;
  state->pages = core->context.pages;
  state->label = window.label();
  state->token = window.token();
  std::weak_ptr<ViewState> weak_state = state;
  std::weak_ptr<AppCore> weak_core = core;

  WebViewHostOptions host;
  host.user_data_folder = user_data_folder(*core, options);
  host.browser_arguments = platform::win32::widen(options.browser_arguments);
  host.document_start_scripts = app_page_scripts(*core, window.token(), options.initialization_script);
  host.scheme_origin = std::string(core->context.pages.origin());
  // A development build loads its pages from the development server; only
  // the embedded pages are answered here.
  if (core->context.pages.dev_server_origin.empty())
    host.serve_later = [weak_core](const WebRequest& request, Answer answer) {
      serve_from_assets(weak_core, request, std::move(answer));
    };
  host.on_message = [weak_state](const std::string& page_url, const std::string& message) {
    if (auto state = weak_state.lock()) receive_call(state, page_url, message);
  };
  // A new page starts with no event listeners of its own.
  host.on_new_document = [weak_core, label = window.label()] {
    if (auto core = weak_core.lock()) core->page_listeners.clear(label);
  };
  // The developer tools are there as on the other platforms.
  host.devtools = true;

  const std::string url = app_page_url(core->context.pages, options.page);
  auto content = std::make_unique<WebView2Content>(state);
  WebViewHost::create(window.hwnd(), std::move(host),
                      [weak_state, url](std::expected<std::unique_ptr<WebViewHost>, std::string> made) {
                        auto state = weak_state.lock();
                        if (!state) return;
                        if (!made) {
                          log::error(target::kWindow, "The window's web view could not be created",
                                     {{"window", state->label}, {"error", made.error()}});
                          return;
                        }
                        state->host = std::move(*made);
                        for (const auto& script : std::exchange(state->later_scripts, {}))
                          state->host->add_document_start_script(script);
                        if (state->bounds) state->host->resize(*state->bounds);
                        state->host->navigate(url);
                      });
  return content;
}

}  // namespace qv::framework
