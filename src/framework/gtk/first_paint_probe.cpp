#include "framework/gtk/first_paint_probe.hpp"

#include <set>
#include <string>
#include <string_view>

#include "framework/log_targets.hpp"
#include "framework/scripts/scripts.hpp"
#include "logging/log.hpp"

namespace qv::framework {
namespace {

constexpr const char* kHandlerName = "quorvelFirstPaint";


struct ProbeState {
  std::string label;
  // The reports already logged.
  std::set<std::string_view> reported;
};

void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<ProbeState*>(data);
  // The page's own timeline (see first_paint_probe.js) goes with each line,
  // so that the time before the page starts and the page's own start can be
  // told apart.
  char* page = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string text = page ? page : "";
  g_free(page);
  // Later page loads (a reload) paint again; only the first of each report
  // for the web view is a start-up figure.
  const std::string_view report = scripts::first_paint_report(text);
  if (!state->reported.insert(report).second) return;
  log::debug(target::kWindow, report, {{"label", state->label}, {"page", text}});
}

}  // namespace

void install_first_paint_probe(WebKitUserContentManager* content, const std::string& label) {
  if (!log::enabled(log::Level::Debug, target::kWindow)) return;
  WebKitUserScript* script = webkit_user_script_new(std::string(scripts::kFirstPaintProbe).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-received::") + kHandlerName;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_probe_message), new ProbeState{label, {}},
                        [](gpointer data, GClosure*) { delete static_cast<ProbeState*>(data); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
}

}  // namespace qv::framework
