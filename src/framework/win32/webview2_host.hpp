#pragma once
// The web view of a Windows window: Microsoft Edge WebView2 attached to a
// parent window. It serves the application's own origin from a handler,
// runs the framework's scripts before every page's own, passes the bridge
// messages of the application's own pages on and drops everyone else's.
//
// WebView2's loader (WebView2Loader.dll) is loaded at run time from the
// executable's folder, so nothing links against it. Every method, and every
// callback, runs on the thread that called create(), which must be a
// single-threaded COM apartment with a message loop.

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::framework {

// A request of the application's own origin, as the web view made it.
struct WebRequest {
  std::string method;  // "GET", ...
  std::string url;     // the full URL, e.g. "quorvel-app://localhost/index.html"
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a WebRequest.
struct WebResource {
  int status = 200;
  std::string reason;  // empty: the usual phrase of the status
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Type, Content-Security-Policy
  std::string body;
};

struct WebViewHostOptions {
  std::wstring user_data_folder;
  std::wstring browser_arguments;
  // Run before the page's own scripts, in the top frame, and only in pages
  // of `scheme_origin`; in this order.
  std::vector<std::string> document_start_scripts;
  // The application's own origin: "quorvel-app://localhost", or the
  // development server's origin in a development build.
  std::string scheme_origin;
  // Answers every request of `scheme_origin` when set (the embedded assets).
  std::function<WebResource(const WebRequest&)> serve;
  // Instead of `serve`: answers later, so that a large file can be read off
  // the web view's thread. `answer` must be called on the web view's
  // thread, at most once, and dropped there; an answer dropped unsent gives
  // an empty 500.
  std::function<void(const WebRequest&, std::move_only_function<void(WebResource)> answer)> serve_later;
  // A bridge message (a string) from a page of `scheme_origin`: the sending
  // page's URL and the message. Messages of other pages never arrive here.
  std::function<void(const std::string& origin, const std::string& message)> on_message;
  // The first navigation has finished (successfully or not).
  std::function<void()> on_first_navigation_done;
  // A new document replaces the top frame's previous one: its content
  // starts loading, before any of its scripts run.
  std::function<void()> on_new_document;
  bool devtools = false;
  // The folder WebView2Loader.dll is loaded from; empty: the executable's.
  std::wstring loader_folder;
};

class WebViewHost {
 public:
  using Done = std::move_only_function<void(std::expected<std::unique_ptr<WebViewHost>, std::string>)>;

  // Creates the web view inside `parent`, filling its client area. `done`
  // gets the host, or a description of what failed; it runs later from the
  // message loop, or before create() returns when the loader cannot be
  // loaded or refuses at once.
  static void create(HWND parent, WebViewHostOptions options, Done done);

  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;
  // Closes the web view; no callback of the options runs afterwards.
  ~WebViewHost();

  void navigate(const std::string& url);
  // Hands the page a message whose data is the value `json` describes.
  void post_message(const std::string& json);
  // Hands the page a message whose data is the string `text`.
  void post_string(const std::string& text);
  // Runs `script` in the top frame's current document; its result is dropped.
  void evaluate(const std::string& script);
  // Adds a script that runs before the page's own in every later document,
  // under the same rules as the options' document_start_scripts.
  void add_document_start_script(const std::string& script);
  // The URL of the top frame's current document.
  std::string source() const;
  void resize(RECT bounds);
  void set_visible(bool visible);
  // Opens the developer tools, when the options allowed them.
  void open_devtools();

  struct Impl;

 private:
  explicit WebViewHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::framework
