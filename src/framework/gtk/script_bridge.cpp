#include "framework/gtk/script_bridge.hpp"

#include <nlohmann/json.hpp>

#include "framework/app_core.hpp"
#include "framework/bridge.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/log_targets.hpp"
#include "framework/protocol.hpp"
#include "framework/scripts/scripts.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace qv::framework {
namespace {

// The name under which pages reach the bridge:
// window.webkit.messageHandlers.quorvel.postMessage(...).
constexpr const char* kHandlerName = "quorvel";

// The one function native code calls in a page. Its arguments travel as
// values, never spliced into script text.
constexpr const char* kDeliverBody =
    "const bridge = window.__QUORVEL_INTERNALS__; if (bridge) bridge.deliver(kind, key, text, target);";

// A call's reply, held until the command answers. WebKit's objects may only
// be touched on the main thread, so the last reference is released there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void release_now(PendingReply* pending) {
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCValue* value,
                                         std::weak_ptr<AppCore> core) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  return std::shared_ptr<PendingReply>(pending, [core](PendingReply* p) {
    auto alive = core.lock();
    if (alive && !alive->loop->on_loop_thread()) {
      if (!alive->loop->post([p] { release_now(p); })) {
        // No main loop to release it on any more; the process is ending.
      }
      return;
    }
    release_now(p);
  });
}

void send_reply(const PendingReply& pending, const InvokeResult& result) {
  const std::string text = answer_text(result);
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(pending.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

std::string string_of(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& window = *static_cast<GtkWindowImpl*>(data);
  auto core = window.core().lock();
  // Only pages of the application's own origin have a bridge. A page of any
  // other origin gets no answer from us: its call is dropped here unread,
  // and WebKit settles the page's promise with undefined.
  if (!core || !window.shows_app_page()) return FALSE;

  if (!jsc_value_is_string(value)) return FALSE;
  auto page_call = read_page_call(string_of(value), window.token());
  if (!page_call) return FALSE;
  if (page_call->replaced)
    log::warn(target::kBridge, "A call held text that is not valid Unicode; it was read with U+FFFD in its place",
              {{"command", page_call->command}, {"window", window.label()}});

  Invocation call;
  call.command = std::move(page_call->command);
  call.window_label = window.label();
  call.webview_label = window.webview_label();
  if (const gchar* uri = webkit_web_view_get_uri(window.webview())) call.page_url = uri;
  // A raw byte body travels as Base64 text beside the envelope's fields.
  if (page_call->raw_base64) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(page_call->raw_base64->c_str(), &length);
    call.payload.body = std::vector<std::uint8_t>(bytes, bytes + length);
    g_free(bytes);
  } else {
    call.payload.body = std::move(page_call->payload);
  }
  std::weak_ptr<AppCore> weak = core;
  auto pending = hold_reply(reply, value, weak);
  // The answer is always queued to the main loop, also when it is given on
  // the main thread: events and channel messages that the command sent
  // before answering are queued the same way and so reach the page first.
  call.responder = std::make_shared<InvokeResponder>([pending, weak](InvokeResult result) {
    if (auto alive = weak.lock())
      alive->loop->post([pending, result = std::move(result)] { send_reply(*pending, result); });
  });
  dispatch_invocation(AppHandle(core), std::move(call));
  return TRUE;
}

}  // namespace

void add_app_page_script(WebKitUserContentManager* content, const PageSource& pages, const std::string& source) {
  const std::string allowed = app_origin_url_pattern(pages);
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void install_script_bridge(const std::shared_ptr<AppCore>& core, GtkWindowImpl& window,
                           WebKitUserContentManager* content, const std::string& initialization_script) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quorvel", G_CALLBACK(on_script_message), &window);

  for (const auto& script : app_page_scripts(*core, window.token(), initialization_script))
    add_app_page_script(content, core->context.pages, script);
}

void deliver_to_page(WebKitWebView* view, const char* kind, const std::string& key, const std::string& json_text,
                     const std::string& target_json) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "kind", "s", kind);
  g_variant_dict_insert(&args, "key", "s", util::is_valid_utf8(key) ? key.c_str() : util::utf8_lossy(key).c_str());
  const std::string text = util::is_valid_utf8(json_text) ? json_text : util::utf8_lossy(json_text);
  g_variant_dict_insert(&args, "text", "s", text.c_str());
  g_variant_dict_insert(&args, "target", "s", target_json.c_str());
  webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace qv::framework
