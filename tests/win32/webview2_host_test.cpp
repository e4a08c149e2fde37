// The WebView2 host against the stand-in loader (tools/webview2-stand-in):
// a real Win32 window as parent, the host's COM objects and handlers, and a
// scripted page that requests, posts and records what it sees in a log.

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/win32/webview2_host.hpp"
#include "platform/win32/win32_support.hpp"
#include "test_folders.hpp"

namespace qv::framework {
namespace {

using nlohmann::json;

// There is no slash at the end, so tests add "/" or a path themselves, and the same text can be
// compared with window.location.origin.
constexpr const char* kOrigin = "quorvel-app://localhost";
constexpr const char* kCsp = "default-src 'self'; script-src 'self' 'unsafe-inline'";

// Runs the thread's message loop until `done` holds or a generous bound
// passes; the stand-in's steps all arrive as messages.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The wait ends on input or after 100 ms. The time limit matters for conditions that read the
    // log file, which can change without a message reaching this thread.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// The test window runs closures posted to it, as a backend's event loop
// runs work handed to its thread.
constexpr UINT kRunClosure = WM_APP + 7;
using Closure = std::move_only_function<void()>;

LRESULT CALLBACK test_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunClosure) {
    // The pointer in lparam owns the closure from here on. Wrapping it before the call frees it
    // even if the closure throws.
    std::unique_ptr<Closure> closure(reinterpret_cast<Closure*>(lparam));
    (*closure)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// May be called from any thread: PostMessageW queues the message for the thread that owns the
// window, and the closure runs there when that thread pumps.
void post_to_window(HWND window, Closure closure) {
  auto* heap = new Closure(std::move(closure));
  // Once the message is queued, test_window_procedure owns the closure. If posting fails nobody
  // will receive it, so it is deleted here.
  if (!PostMessageW(window, kRunClosure, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

// The application's pages: an index that loads two scripts (one of them
// missing) and the script that is there.
WebResource page_for(const WebRequest& request) {
  const std::string prefix = std::string(kOrigin);
  // The whole address is compared, so "/index.html" or "/?x=1" is not the index and ends at the
  // 404 below.
  if (request.url == prefix + "/")
    return {200, {}, {{"Content-Type", "text/html"}, {"Content-Security-Policy", kCsp},
                      // A value with a line break would forge a header of its own.
                      {"X-Forged", "a\r\nSet-Cookie: stolen=1"}},
            "<html><head><script src=\"/app.js\"></script><script src=\"/missing.js\"></script></head></html>"};
  if (request.url == prefix + "/app.js") return {200, {}, {{"Content-Type", "text/javascript"}}, "start();"};
  return {404, {}, {{"Content-Type", "text/plain"}}, ""};
}

// Each test gets its own log folder, parent window and COM initialization. create() puts the
// finished host into host_, while requests_, messages_ and navigations_done_ collect what the
// host's callbacks report.
class WebView2HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebView2 has to live on a single-threaded apartment whose thread pumps messages;
    // pump_until() does the pumping.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    log_path_ = folder_.path() / L"stand-in.log";
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_LOG", log_path_.c_str());
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = test_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuorvelWebViewHostTest";
    // The class is not unregistered between tests, so in a process that runs several of them the
    // later calls fail because it already exists. CreateWindowExW can use the existing class, and
    // its result is the one that is checked.
    RegisterClassW(&window_class);
    // The window is never shown. 640 by 480 is its outer size, so the client area is smaller, and
    // tests must ask for it instead of assuming these numbers.
    parent_ = CreateWindowExW(0, window_class.lpszClassName, L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                              nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(parent_, nullptr) << platform::win32::last_error_text();
  }
  void TearDown() override {
    // The order matters: the host holds COM objects and a view inside the parent, so it goes
    // before the parent window, and both go before COM is shut down.
    host_.reset();
    if (parent_) DestroyWindow(parent_);
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_LOG", nullptr);
    CoUninitialize();
  }

  WebResource serve(const WebRequest& request) {
    // Recorded before it is answered, so tests can check the method, address, headers and number
    // of requests, including those that end in a 404.
    requests_.push_back(request);
    return page_for(request);
  }

  // The callbacks capture the fixture, which is valid because TearDown destroys the host first.
  // Tests change the returned copy before they pass it to create().
  WebViewHostOptions options() {
    WebViewHostOptions o;
    o.user_data_folder = (folder_.path() / L"data").native();
    o.browser_arguments = L"--disable-features=msSmartScreenProtection";
    // Two scripts, so that a test can see that both are wrapped separately and keep their order.
    o.document_start_scripts = {"window.__first = 1;", "window.__second = 2;"};
    o.scheme_origin = kOrigin;
    o.serve = [this](const WebRequest& request) { return serve(request); };
    o.on_message = [this](const std::string& origin, const std::string& message) {
      messages_.emplace_back(origin, message);
    };
    o.on_first_navigation_done = [this] { ++navigations_done_; };
    return o;
  }

  // Creates the host and waits for it.
  void create(WebViewHostOptions o) {
    std::optional<std::string> error;
    bool finished = false;
    // The outcome comes through this callback, either during the call or later from the message
    // loop. The pump below covers both, since it looks at the flag before it waits.
    WebViewHost::create(parent_, std::move(o), [&](std::expected<std::unique_ptr<WebViewHost>, std::string> result) {
      finished = true;
      if (result)
        host_ = std::move(*result);
      else
        error = result.error();
    });
    ASSERT_TRUE(pump_until([&] { return finished; }));
    // The error text is shown on failure. An assertion here ends just this helper, not the test
    // that called it.
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(host_);
  }

  // The stand-in's log, one object per line.
  std::vector<json> log() const {
    std::vector<json> entries;
    std::ifstream in(log_path_);
    // Parsing throws on a line that is not JSON, so a damaged log stops the test instead of
    // passing as a missing entry.
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
  }
  std::vector<json> events(const std::string& name) const {
    std::vector<json> found;
    for (auto& entry : log())
      if (entry["event"] == name) found.push_back(entry);
    return found;
  }
  std::size_t index_of(const std::string& name) const {
    const auto entries = log();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i]["event"] == name) return i;
    // An event that is absent counts as coming after everything. A check that A comes before B
    // thus fails when A is missing, but says nothing about a missing B.
    return entries.size();
  }

  test::TempDir folder_{L"qv-webview2-"};
  std::filesystem::path log_path_;
  HWND parent_ = nullptr;
  std::unique_ptr<WebViewHost> host_;
  std::vector<WebRequest> requests_;
  std::vector<std::pair<std::string, std::string>> messages_;
  int navigations_done_ = 0;
};

TEST_F(WebView2HostTest, EnvironmentGetsTheDataFolderTheArgumentsAndTheAppScheme) {
  create(options());
  const auto environment = events("environment_created");
  ASSERT_EQ(environment.size(), 1u);
  // The log holds narrow text, so the wide path is converted in the same way before the two are
  // compared.
  EXPECT_EQ(environment[0]["user_data_folder"], platform::win32::narrow((folder_.path() / L"data").native()));
  EXPECT_EQ(environment[0]["browser_arguments"], "--disable-features=msSmartScreenProtection");
  const json scheme = {{"name", "quorvel-app"}, {"secure", true}, {"authority", true},
                       {"allowed_origins", {kOrigin}}};
  EXPECT_EQ(environment[0]["schemes"], json::array({scheme}));
  const auto filters = events("filter_added");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["uri"], std::string(kOrigin) + "/*");
  // The web view fills the parent's client area.
  RECT client{};
  GetClientRect(parent_, &client);
  const auto bounds = events("bounds");
  ASSERT_FALSE(bounds.empty());
  // A client rectangle starts at 0, 0, so right and bottom are its width and height. The last
  // entry counts, because the bounds may be set more than once.
  EXPECT_EQ(bounds.back()["right"], client.right);
  EXPECT_EQ(bounds.back()["bottom"], client.bottom);
}

TEST_F(WebView2HostTest, ScriptsRunBeforeThePageOnlyInTheTopFrameOfTheOwnOrigin) {
  create(options());
  // Both scripts are registered by the time the host is handed out.
  EXPECT_EQ(events("script_added").size(), 2u);
  host_->navigate(std::string(kOrigin) + "/");
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));
  // Registration has to come before navigation, since a document-start script does not apply to a
  // document that has already been created.
  EXPECT_LT(index_of("script_added"), index_of("navigate"));

  const auto document = events("document");
  ASSERT_EQ(document.size(), 1u);
  const auto& scripts = document[0]["scripts_before_page"];
  ASSERT_EQ(scripts.size(), 2u);
  // WebView2 runs document-start scripts in child frames and on foreign pages too. The guard
  // around the script keeps its text, which can hold the bridge's token, from running there.
  const std::string guard = "if (window === window.top && window.location.origin === \"quorvel-app://localhost\") {";
  EXPECT_EQ(scripts[0], guard + "\nwindow.__first = 1;\n}");
  EXPECT_EQ(scripts[1], guard + "\nwindow.__second = 2;\n}");
}

TEST_F(WebView2HostTest, AppSchemeRequestsAreServedWithTheHandlersAnswer) {
  create(options());
  host_->navigate(std::string(kOrigin) + "/");
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));
  // The callback is for the first navigation, and loading the page's two scripts does not count as
  // further ones.
  EXPECT_EQ(navigations_done_, 1);

  const auto document = events("document");
  ASSERT_EQ(document.size(), 1u);
  EXPECT_EQ(document[0]["status"], 200);
  EXPECT_EQ(document[0]["reason"], "OK");
  // The whole header set is compared, so this also shows that X-Forged, whose value contains a
  // line break, is dropped entirely and that no Set-Cookie appears in its place.
  EXPECT_EQ(document[0]["headers"],
            (json{{"Content-Type", "text/html"}, {"Content-Security-Policy", kCsp}}));
  EXPECT_NE(document[0]["body"].get<std::string>().find("/app.js"), std::string::npos);

  const auto subresources = events("subresource");
  ASSERT_EQ(subresources.size(), 2u);
  EXPECT_EQ(subresources[0]["url"], std::string(kOrigin) + "/app.js");
  EXPECT_EQ(subresources[0]["status"], 200);
  EXPECT_EQ(subresources[0]["headers"], (json{{"Content-Type", "text/javascript"}}));
  EXPECT_EQ(subresources[0]["body"], "start();");
  EXPECT_EQ(subresources[1]["url"], std::string(kOrigin) + "/missing.js");
  // The handler's own status is passed on with the matching reason phrase, so a missing file
  // reaches the page as a 404 and not as a failed request.
  EXPECT_EQ(subresources[1]["status"], 404);
  EXPECT_EQ(subresources[1]["reason"], "Not Found");

  // One request for the document and one for each of its two script tags, the missing one
  // included.
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(requests_[0].method, "GET");
  EXPECT_EQ(requests_[0].url, std::string(kOrigin) + "/");
  const std::pair<std::string, std::string> accept{"Accept", "*/*"};
  EXPECT_NE(std::find(requests_[0].headers.begin(), requests_[0].headers.end(), accept), requests_[0].headers.end());
}

TEST_F(WebView2HostTest, OnlyStringMessagesOfTheOwnOriginReachTheBridgeAndAnswersReachThePage) {
  create(options());
  host_->navigate(std::string(kOrigin) + "/");
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));
  // The page posted the same text from its own page and from a foreign one,
  // and a value that is no string from its own: one call reaches the bridge.
  ASSERT_EQ(messages_.size(), 1u);
  // The handler is given the full page address, hence the slash after the origin.
  EXPECT_EQ(messages_[0].first, std::string(kOrigin) + "/");
  EXPECT_EQ(messages_[0].second, "hello from the page");

  // post_message() takes JSON text, which the page receives as a parsed object. The umlaut and the
  // sharp s check that the text survives the conversion between narrow and wide strings.
  host_->post_message(R"({"id":1,"ok":true,"text":"grüß"})");
  // post_string() hands its text over as a string, so the JSON behind the leading 1 stays
  // unparsed, as the second comparison below shows.
  host_->post_string("1{\"answer\":42}");
  const auto received = events("page_received");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["data"], (json{{"id", 1}, {"ok", true}, {"text", "grüß"}}));
  EXPECT_EQ(received[1]["data"], "1{\"answer\":42}");

  host_->evaluate("window.__deliver('event');");
  const auto executed = events("script_executed");
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(executed[0]["script"], "window.__deliver('event');");
}

TEST_F(WebView2HostTest, AnswersMayComeLaterFromAWorker) {
  std::vector<std::thread> workers;
  auto o = options();
  // With serve cleared, the host has to take its answers from serve_later.
  o.serve = nullptr;
  o.serve_later = [&](const WebRequest& request, std::move_only_function<void(WebResource)> answer) {
    requests_.push_back(request);
    // This one is dropped unanswered.
    if (request.url.ends_with("/missing.js")) return;
    // The worker outlives this call, so it takes a copy of the request and moves the answer in.
    // The lambda is mutable because the answer is moved on once more.
    workers.emplace_back([this, request, answer = std::move(answer)]() mutable {
      WebResource resource = page_for(request);
      // The resource is made on the worker, but the answer is given on the window's thread, where
      // the host's COM objects belong.
      post_to_window(parent_, [answer = std::move(answer), resource = std::move(resource)]() mutable {
        answer(std::move(resource));
      });
    });
  };
  create(std::move(o));
  host_->navigate(std::string(kOrigin) + "/");
  const bool finished = pump_until([&] { return !events("page_done").empty(); });
  // Joined before the assertion, because a failed ASSERT leaves the test at once and destroying a
  // thread that is still joinable ends the whole program.
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(finished);

  const auto document = events("document");
  ASSERT_EQ(document.size(), 1u);
  EXPECT_EQ(document[0]["deferred"], true);
  EXPECT_EQ(document[0]["status"], 200);
  EXPECT_EQ(document[0]["headers"]["Content-Security-Policy"], kCsp);
  const auto subresources = events("subresource");
  ASSERT_EQ(subresources.size(), 2u);
  EXPECT_EQ(subresources[0]["status"], 200);
  EXPECT_EQ(subresources[0]["body"], "start();");
  EXPECT_EQ(subresources[1]["deferred"], true);
  // This is the request for missing.js whose answer was dropped: it was deferred like the others
  // and then closed with an error, so the page does not wait for ever.
  EXPECT_EQ(subresources[1]["status"], 500);
  EXPECT_EQ(requests_.size(), 3u);
}

TEST_F(WebView2HostTest, APageOfALookalikeOriginCannotCallWithTheToken) {
  const auto page = folder_.path() / L"page.jsonl";
  // The same call is posted from the page itself, from a host name that merely begins with the own
  // origin, and from the same host with a port. A plain prefix comparison would let all three
  // through.
  std::ofstream(page) << R"({"post": "call {token}"})" "\n"
                      << R"({"post": "call {token}", "source": "quorvel-app://localhost.evil/"})" "\n"
                      << R"({"post": "call {token}", "source": "quorvel-app://localhost:8080/"})" "\n"
                      << R"({"fetch": "/app.js"})" "\n";
  SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_PAGE", page.c_str());
  auto o = options();
  o.document_start_scripts = {R"(const config = {"token":"c0ffee","origin":"quorvel-app://localhost"};)"};
  create(std::move(o));
  // page_for() has no entry for this path and answers 404, yet the scripted actions still run and
  // the page's origin is the own one.
  host_->navigate(std::string(kOrigin) + "/index.html");
  const bool finished = pump_until([&] { return !events("page_done").empty(); });
  // Cleared before the assertion, so a timeout cannot leave the variable set for the tests that
  // follow.
  SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_PAGE", nullptr);
  ASSERT_TRUE(finished);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], std::make_pair(std::string(kOrigin) + "/index.html", std::string("call c0ffee")));
  const auto fetched = events("fetched");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["status"], 200);
  EXPECT_EQ(fetched[0]["body"], "start();");
}

TEST_F(WebView2HostTest, TheBridgeMayCloseTheViewWhileItHandlesAMessage) {
  auto o = options();
  o.on_message = [this](const std::string& origin, const std::string& message) {
    messages_.emplace_back(origin, message);
    // The host is destroyed while its own call to this closure is still on the stack, so after
    // on_message returns it must not touch its members any more.
    host_.reset();
  };
  create(std::move(o));
  host_->navigate(std::string(kOrigin) + "/");
  // The page's remaining steps still play out after the view is gone, and none of them may reach
  // the handler: the message count below stays at one.
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));
  EXPECT_FALSE(host_);
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(events("closed").size(), 1u);
}

TEST_F(WebView2HostTest, DevtoolsOpenOnlyWhereAllowedAndClosingEndsTheView) {
  create(options());
  host_->open_devtools();
  // Devtools are off unless the options ask for them, and open_devtools() then does nothing
  // instead of failing.
  EXPECT_TRUE(events("devtools_opened").empty());
  // Destroying the host closes the view at once, without pumping. It also clears the way for a
  // second host on the same parent window.
  host_.reset();
  EXPECT_EQ(events("closed").size(), 1u);

  auto allowed = options();
  allowed.devtools = true;
  create(std::move(allowed));
  host_->open_devtools();
  const auto opened = events("devtools_opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["enabled"], true);
}

TEST_F(WebView2HostTest, DevelopmentServerOriginIsNeitherRegisteredNorServed) {
  auto o = options();
  // An http origin is answered by a real server, so the host must neither claim it as a custom
  // scheme nor put a request filter in front of it.
  o.scheme_origin = "http://localhost:1422";
  o.serve = nullptr;
  create(std::move(o));
  const auto environment = events("environment_created");
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0]["schemes"], json::array());
  EXPECT_TRUE(events("filter_added").empty());
}

// Creates a host that is expected to fail and returns the error.
std::string creation_error(HWND parent, WebViewHostOptions o) {
  // The outer optional stays empty until the callback has run; the expected inside it then tells
  // success from failure.
  std::optional<std::expected<std::unique_ptr<WebViewHost>, std::string>> outcome;
  WebViewHost::create(parent, std::move(o), [&](auto result) { outcome = std::move(result); });
  if (!pump_until([&] { return outcome.has_value(); })) return "(no outcome)";
  // The bracketed texts match none of the expected errors, so the caller's comparison fails and
  // shows what happened. A host that was created after all is destroyed with outcome on return.
  if (outcome->has_value()) return "(created)";
  return outcome->error();
}

TEST_F(WebView2HostTest, AMissingOrUnfitLoaderGivesAClearError) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> lay_out;
    std::vector<std::string> error_parts;
  };
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // A genuine library that Windows itself brings along: it loads without trouble but lacks the
  // WebView2 entry point, which is what the third case needs.
  const std::filesystem::path some_dll = std::filesystem::path(system) / L"version.dll";
  const std::vector<Case> cases = {
      {"no file", [](const std::filesystem::path&) {},
       {"the WebView2 loader could not be loaded from ", "WebView2Loader.dll"}},
      {"not a library",
       [](const std::filesystem::path& folder) { std::ofstream(folder / L"WebView2Loader.dll") << "not a DLL"; },
       {"the WebView2 loader could not be loaded from ", "WebView2Loader.dll"}},
      {"a library without the entry point",
       [&](const std::filesystem::path& folder) {
         std::filesystem::copy_file(some_dll, folder / L"WebView2Loader.dll");
       },
       {"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one layout from reaching the next, so the "no file" case
    // really finds nothing.
    test::TempDir folder{L"qv-loader-"};
    c.lay_out(folder.path());
    auto o = options();
    o.loader_folder = folder.path().native();
    const std::string error = creation_error(parent_, std::move(o));
    // The messages contain the path of the temporary folder, which differs from run to run, so the
    // fixed parts are looked for one by one.
    for (const auto& part : c.error_parts) EXPECT_NE(error.find(part), std::string::npos) << error;
  }
  // None of the cases may get as far as creating an environment. A log that was never written also
  // counts as empty here.
  EXPECT_TRUE(events("environment_created").empty());
}

// The SDK's own loader, which the build puts into a folder beside this
// program: without a WebView2 runtime (there is none under Wine) it refuses,
// and the host says why.
TEST_F(WebView2HostTest, TheRealLoaderWithoutARuntimeSaysSo) {
  auto o = options();
  o.loader_folder = (test::own_folder() / L"webview2-sdk-loader").native();
  EXPECT_EQ(creation_error(parent_, std::move(o)), "no WebView2 runtime is installed (0x80070002)");
}

TEST_F(WebView2HostTest, AFailingRuntimeGivesAClearErrorAndLeavesNothingOpen) {
  struct Case {
    // Wide, because it goes straight into SetEnvironmentVariableW; narrow() converts it for the
    // trace message.
    const wchar_t* step;
    std::string error;
  };
  const std::vector<Case> cases = {
      {L"no-runtime", "no WebView2 runtime is installed (0x80070002)"},
      {L"environment", "the WebView2 environment could not be created: 0x80004005"},
      {L"controller", "the web view could not be created: 0x80004004"},
      {L"script", "the web view refused a document-start script: 0x80004005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::win32::narrow(c.step));
    // Starting each case without a log keeps the count of "closed" entries from adding up over the
    // cases.
    std::filesystem::remove(log_path_);
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_FAIL", c.step);
    EXPECT_EQ(creation_error(parent_, options()), c.error);
    // Switched off again before the next case, and before any later test that expects creation to
    // succeed.
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_FAIL", nullptr);
    // A web view that was made is closed again.
    const bool view_was_made = std::wstring_view(c.step) == L"script";
    EXPECT_EQ(events("closed").size(), view_was_made ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qv::framework
