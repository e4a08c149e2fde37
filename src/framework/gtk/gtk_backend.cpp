// The GTK 3 + WebKitGTK window backend: creates windows with their web views,
// serves the application's pages through a custom URI scheme and delivers
// events and channel messages to the pages.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "async/runtime.hpp"
#include "framework/app_core.hpp"
#include "framework/backend_common.hpp"
#include "framework/gtk/first_paint_probe.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/gtk/script_bridge.hpp"
#include "framework/log_targets.hpp"
#include "framework/protocol.hpp"
#include "framework/random_text.hpp"
#include "framework/proxy_plan.hpp"
#include "logging/log.hpp"

namespace qv::framework {
namespace {

void finish_request(WebKitURISchemeRequest* request, std::optional<AssetResponse> response) {
  if (!response) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(r, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(r, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(empty);
    return;
  }
  const gsize size = response->bytes.size();
  auto* body = new std::string(std::move(response->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(r, 200, "OK");
  webkit_uri_scheme_response_set_content_type(r, response->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response->csp) soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
  soup_message_headers_append(headers, "Content-Type", response->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (!core || !uri || !url_in_origin(uri, kAppOrigin)) {
    finish_request(request, std::nullopt);
    return;
  }
  const std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  auto assets = core->context.assets;
  std::optional<std::string> csp = core->context.csp;
  if (!assets || serve_inline(*assets, path)) {
    finish_request(request, serve_asset(assets, csp, path));
    return;
  }
  g_object_ref(request);
  std::weak_ptr<AppCore> weak = core;
  // Decoding a large file takes a while: it happens on a worker so that the
  // main thread keeps drawing.
  async::post([request, assets, csp, path, weak] {
    std::optional<AssetResponse> response = serve_asset(assets, csp, path);
    auto alive = weak.lock();
    auto finish = [request, response = std::move(response)]() mutable {
      finish_request(request, std::move(response));
      g_object_unref(request);
    };
    if (!alive || !alive->loop->post(std::move(finish))) {
      // The application is gone; the request object is left to the toolkit's
      // own teardown rather than touched from this thread.
      return;
    }
  });
}

class GtkBackend final : public CoreWindowBackend {
 public:
  explicit GtkBackend(std::weak_ptr<AppCore> core)
      : CoreWindowBackend(std::move(core)), owner_(std::this_thread::get_id()) {}
  ~GtkBackend() override {
    if (std::this_thread::get_id() == owner_) {
      for (auto& [dir, context] : contexts_) g_object_unref(context);
      return;
    }
    // The last holder of the application may be a worker thread (a task that
    // ends after the loop did). WebKit's objects must die on the toolkit's
    // thread: hand them to its main context, which releases them the next
    // time it runs, or never if the process ends first.
    for (auto& [dir, context] : contexts_) {
      g_idle_add(
          [](gpointer data) -> gboolean {
            g_object_unref(data);
            return G_SOURCE_REMOVE;
          },
          context);
    }
  }

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) override;
 private:
  WebKitWebContext* context_for(const std::filesystem::path& data_directory);
  void deliver_now(Window& window, const char* kind, const std::string& key, const std::string& text,
                   const std::string& target) override;
  void destroy_now(Window& window) override { static_cast<GtkWindowImpl&>(window).destroy_now(); }

  std::map<std::string, WebKitWebContext*> contexts_;
  std::thread::id owner_;
};

WebKitWebContext* GtkBackend::context_for(const std::filesystem::path& data_directory) {
  const std::string key = data_directory.string();
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;

  WebKitWebsiteDataManager* manager = nullptr;
  if (!data_directory.empty()) {
    const std::string cache = (data_directory / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", key.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new(nullptr);
  }
  // Loopback hosts never go through a proxy: the local server is reached
  // directly whatever the environment says.
  const ProxyPlan plan = make_proxy_plan([](const char* name) { return std::getenv(name); });
  if (plan.custom) {
    std::vector<const gchar*> ignore;
    for (const auto& host : plan.ignore_hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
        plan.default_proxy.empty() ? nullptr : plan.default_proxy.c_str(), ignore.data());
    for (const auto& [scheme, proxy] : plan.scheme_proxies)
      webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), proxy.c_str());
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_scheme_request, new std::weak_ptr<AppCore>(core_),
      [](gpointer p) { delete static_cast<std::weak_ptr<AppCore>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  contexts_.emplace(key, context);
  return context;
}

std::expected<std::shared_ptr<Window>, std::string> GtkBackend::create_window(const WindowOptions& options) {
  auto core = core_.lock();
  if (!core) return std::unexpected("the application is gone");
  if (!gdk_display_get_default()) return std::unexpected("failed to create the window: no display is available");
  {
    std::lock_guard lock(core->windows_mutex);
    if (core->windows.contains(options.label))
      return std::unexpected("a window with label `" + options.label + "` already exists");
  }
  if (options.label.empty()) return std::unexpected("a window needs a label");

  auto window = std::make_shared<GtkWindowImpl>(core_, options.label, random_hex(16));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_script_bridge(core, *window, content, options.initialization_script);
  install_first_paint_probe(content, options.label);

  WebKitWebContext* context = context_for(options.data_directory);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title = options.title.empty() ? core->context.product_name : options.title;
  gtk_window_set_title(GTK_WINDOW(gtk_window), title.c_str());
  const int width = static_cast<int>(std::lround(options.width));
  const int height = static_cast<int>(std::lround(options.height));
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), width, height);
  if (!options.resizable) {
    // A window the user cannot resize takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_window_set_resizable(GTK_WINDOW(gtk_window), FALSE);
  }
  if (options.centered) gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), options.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window), options.focused);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  window->attach(gtk_window, view, options.drag_drop_handler, options.zoom_hotkeys);
  if (options.maximized) gtk_window_maximize(GTK_WINDOW(gtk_window));

  {
    std::lock_guard lock(core->windows_mutex);
    core->windows.emplace(options.label, window);
  }
  // Plugins hear of the window before it is shown, so that what they change
  // (a restored size and place, for one) is how the window first appears.
  core->notify_window_created(AppHandle(core), *window);
  if (options.visible) gtk_widget_show(gtk_window);
  webkit_web_view_load_uri(view, app_page_url(core->context.pages, options.page).c_str());
  // Every window shows the application's icon until it is given its own. On
  // a shown window the toolkit hands the icon to the X server at once (a few
  // milliseconds): that waits until the page's load has started.
  const Icon& icon = core->context.default_icon;
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4)
    set_rgba_icon(GTK_WINDOW(gtk_window), icon.rgba, icon.width, icon.height);
  log::debug(target::kWindow, "window created", {{"label", options.label}, {"page", options.page}});
  return window;
}

void GtkBackend::deliver_now(Window& window, const char* kind, const std::string& key, const std::string& text,
                             const std::string& target) {
  auto& impl = static_cast<GtkWindowImpl&>(window);
  if (impl.webview() && impl.shows_app_page()) deliver_to_page(impl.webview(), kind, key, text, target);
}

}  // namespace

std::unique_ptr<WindowBackend> make_window_backend(std::weak_ptr<AppCore> core) {
  return std::make_unique<GtkBackend>(std::move(core));
}

}  // namespace qv::framework
