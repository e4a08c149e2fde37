// The baseline for the start-up benchmarks (bench/first_paint.sh): the
// least a GTK 3 + WebKitGTK program needs to show the application's page.
// One window, one web view, the files of web/dist served from disk through
// a custom URI scheme of its own, and nothing else: no framework, no command
// bridge, no server.
//
// It prints "first paint <ns>" (CLOCK_REALTIME, nanoseconds since the epoch)
// on standard output when the page first paints and "content paint <ns>"
// when it first paints content (see first_paint_probe.js), then keeps
// running until it is sent SIGTERM or SIGINT, so that its idle memory can be
// read.
//
// Usage: bare_webview [web-dist-folder]

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "framework/scripts/scripts.hpp"

namespace {


constexpr const char* kScheme = "bare-app";

std::filesystem::path g_root;

const char* mime_type_of(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ico") return "image/x-icon";
  return "application/octet-stream";
}

// The page's own paths: "/" is index.html, any other path a file below the
// root. A path that climbs out of the root, or a missing file, is a 404.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  const std::filesystem::path file = (g_root / path.substr(1)).lexically_normal();
  gchar* contents = nullptr;
  gsize size = 0;
  const bool inside = file.string().starts_with((g_root / "").string());
  if (!inside || !g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_type_of(file));
  g_object_unref(stream);
}

// The probe's two reports: "first paint" and then "content paint", each
// once, with the page's timeline after the time.
void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  static std::set<std::string_view> reported;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char* page = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string text = page ? page : "{}";
  g_free(page);
  const std::string_view report = qv::framework::scripts::first_paint_report(text);
  if (!reported.insert(report).second) return;
  std::printf("%.*s %lld %s\n", static_cast<int>(report.size()), report.data(),
              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_root = std::filesystem::absolute(argc > 1 ? argv[1] : QUORVEL_WEB_DIST).lexically_normal();
  if (!std::filesystem::exists(g_root / "index.html")) {
    std::fprintf(stderr, "no index.html in %s\n", g_root.c_str());
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(std::string(qv::framework::scripts::kFirstPaintProbe).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::quorvelFirstPaint", G_CALLBACK(on_probe_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "quorvelFirstPaint");

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  // The same window the application's main window is: 800 x 600 by default,
  // maximized, without decorations.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const std::string url = std::string(kScheme) + "://localhost/";
  webkit_web_view_load_uri(view, url.c_str());

  // A termination signal ends the main loop, so the web processes are
  // stopped by the toolkit as in a normal exit.
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(sig, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  gtk_main();
  return 0;
}
