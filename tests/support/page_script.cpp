/*
 * Carries a script to the main thread, where WebKit runs it, and brings the outcome back to the
 * calling thread through a promise. WebKit's callback fills that promise with either JSON or an
 * error text. The caller must not be the main thread, since it blocks here while that thread has
 * to run the script.
 */
#include "support/page_script.hpp"

#include <webkit2/webkit2.h>

#include <future>
#include <memory>

#include "framework/gtk/gtk_window.hpp"

namespace qv::test {

std::expected<nlohmann::json, std::string> run_page_script(const framework::AppHandle& app,
                                                           const framework::Window& window, std::string body,
                                                           std::chrono::milliseconds bound) {
  using Result = std::expected<nlohmann::json, std::string>;
  // Shared, because the caller may time out and return before the callback runs; the callback then
  // still has a live promise to fill.
  auto promise = std::make_shared<std::promise<Result>>();
  auto result = promise->get_future();
  WebKitWebView* view = framework::native_webview(window);
  app.run_on_main_thread([view, body = std::move(body), promise] {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          // Takes over the heap copy passed as user data and frees it on either way out.
          std::unique_ptr<std::shared_ptr<std::promise<Result>>> box(
              static_cast<std::shared_ptr<std::promise<Result>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) {
            (*box)->set_value(std::unexpected(error ? error->message : "no result"));
            if (error) g_error_free(error);
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          (*box)->set_value(json ? nlohmann::json::parse(json) : nlohmann::json());
          g_free(json);
          g_object_unref(value);
        },
        new std::shared_ptr<std::promise<Result>>(promise));
  });
  if (result.wait_for(bound) != std::future_status::ready) return std::unexpected("timed out");
  return result.get();
}

}  // namespace qv::test
