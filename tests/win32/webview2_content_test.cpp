// A framework window on Windows whose content is the WebView2 web view, on
// the stand-in loader (tools/webview2-stand-in) that lies beside this
// program as WebView2Loader.dll: a real App with the Win32 backend, a real
// top-level window, the application's pages from an in-memory asset table,
// and a scripted page that places bridge calls and records what it gets.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/assets.hpp"
#include "framework/win32/webview2_content.hpp"
#include "framework/win32/win32_window.hpp"
#include "framework/window_builder.hpp"
#include "test_folders.hpp"

namespace qv::framework {
namespace {

using nlohmann::json;

// The document test looks for this text at position 0 of the served header, so the framework may
// append to the policy but must not put anything before it.
constexpr const char* kCsp = "default-src 'self'";

// The web build's files, kept as they are.
class MemoryAssets final : public Assets {
 public:
  explicit MemoryAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  // The map has no transparent comparator, so the key is copied into a string for the lookup. An
  // unknown key gives nullopt, not an empty file.
  std::optional<std::string> get(std::string_view key) const override {
    const auto it = files_.find(std::string(key));
    return it == files_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<CspHashSource> csp_hashes(std::string_view) const override { return {}; }
  std::vector<std::string> keys() const override {
    std::vector<std::string> keys;
    for (const auto& [key, bytes] : files_) keys.push_back(key);
    return keys;
  }

 private:
  std::map<std::string, std::string> files_;
};

// The condition is checked before the first wait, so one that already holds returns at once. False
// means that 30 seconds passed without it.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // PeekMessageW hands out WM_QUIT like any other message. It is taken off the queue and
      // dropped, so a quit posted during a test does not end the wait.
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// A bridge call as the page's bridge script sends it; "{token}" stands for
// the web view's token (the stand-in fills it in).
std::string call_text(const std::string& token, const std::string& cmd, const json& payload, std::optional<int> id) {
  json call = {{"cmd", cmd}, {"payload", payload}};
  // An empty token or a missing id leaves its key out altogether, which is how the tests make
  // calls without them. With "{token}", "greet", a name of "Wine" and 1 the text is
  // {"cmd":"greet","id":1,"payload":{"name":"Wine"},"token":"{token}"}.
  if (!token.empty()) call["token"] = token;
  if (id) call["id"] = *id;
  return call.dump();
}

class WebView2Content : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = folder_.path() / L"stand-in.log";
    page_path_ = folder_.path() / L"page.jsonl";
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_LOG", log_path_.c_str());
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_PAGE", page_path_.c_str());

    Context context;
    context.product_name = "Quorvel Test";
    context.identifier = "dev.quorvel.test";
    context.csp = kCsp;
    context.assets = std::make_shared<MemoryAssets>(std::map<std::string, std::string>{
        {"/index.html", "<html><head><script src=\"/app.js\"></script></head><body>Quorvel</body></html>"},
        {"/app.js", "start();"}});
    auto built = Builder()
                     .invoke_handler([this](const AppHandle& app, Invocation& call) {
                       // A count_bytes call whose body is not raw falls through to the test below
                       // and is refused. A raw one is answered with the byte values themselves as
                       // a JSON array, not with their number.
                       if (call.command == "count_bytes" && call.payload.is_raw()) {
                         const auto& bytes = std::get<std::vector<std::uint8_t>>(call.payload.body);
                         call.responder->resolve_json(json(bytes).dump());
                         return true;
                       }
                       // Returning false leaves the call unhandled, and the page then gets the
                       // "not found" rejection that AnUnknownCommandIsRejectedToThePage expects.
                       if (call.command != "greet") return false;
                       // Noted before anything else happens, so an empty or short calls_ proves
                       // that a refused greet never got as far as this handler.
                       calls_.push_back(call.page_url);
                       // An event that the command sends before it answers
                       // reaches the page before the answer.
                       app.core().window_backend->deliver_event(call.webview_label, "greeted",
                                                                R"({"kind":"Any"})", "\"before\"");
                       const auto* payload = call.payload.json();
                       // Dumping a json string keeps its quotes, so the name "Wine" resolves to
                       // "hello Wine" with the quotes included. A payload object without a name
                       // yields "hello ?".
                       call.responder->resolve_json(json("hello " + payload->value("name", std::string("?"))).dump());
                       return true;
                     })
                     .build(std::move(context));
    // A failed assertion leaves SetUp here with app_ still empty. TearDown runs all the same and
    // therefore checks app_ before using it.
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    // The factory is a process-wide setting that must be in place before open() builds a window.
    // TearDown takes it back so that it does not leak into other tests.
    set_window_content_factory(make_webview2_content);
  }

  void TearDown() override {
    set_window_content_factory(nullptr);
    if (app_) {
      // The flag goes up before the backend shuts down, so code that runs during the shutdown can
      // already see that the app is ending.
      app_->handle().core().shutting_down.store(true);
      app_->handle().core().window_backend->shutdown();
    }
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_LOG", nullptr);
    SetEnvironmentVariableW(L"QUORVEL_WEBVIEW2_STAND_IN_PAGE", nullptr);
  }

  void write_page(const std::vector<json>& actions) {
    // One action goes on each line, in the order given. Binary mode keeps "\n" from turning into
    // "\r\n". An empty list still creates the file, which gives a page without scripted actions.
    std::ofstream out(page_path_, std::ios::binary);
    for (const auto& action : actions) out << action.dump() << "\n";
  }

  std::shared_ptr<Window> open(const std::string& label, std::string browser_arguments = {}) {
    auto window = WindowBuilder(app_->handle(), label, "/")
                      .inner_size(400, 300)
                      .additional_browser_args(std::move(browser_arguments))
                      .build();
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and null is returned. Callers assert on the pointer before going on.
    EXPECT_TRUE(window) << window.error();
    return window ? *window : nullptr;
  }

  // The log is read afresh on every call, so a result is a snapshot and pump_until() conditions
  // see new entries. A log that does not exist yet gives an empty list.
  std::vector<json> events(const std::string& name) const {
    std::vector<json> found;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions turns a line that is not complete JSON into a discarded value,
      // which the object check skips. The next read can pick it up once it is whole.
      json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry["event"] == name) found.push_back(std::move(entry));
    }
    return found;
  }
  // What the page got from native code, in order of arrival.
  std::vector<json> received() const {
    std::vector<json> data;
    for (auto& entry : events("page_received")) data.push_back(entry["data"]);
    return data;
  }
  // Waits until everything queued to the main loop so far has run.
  void settle() {
    // Tests that check that something did not happen call this first, since a call still waiting
    // in the queue would otherwise go unnoticed.
    bool ran = false;
    ASSERT_TRUE(app_->handle().core().loop->post([&] { ran = true; }));
    ASSERT_TRUE(pump_until([&] { return ran; }));
  }

  // Members are destroyed in reverse order, so the folder declared first outlives the app, whose
  // web view has its log and page script in there.
  test::TempDir folder_{L"qv-webview2-content-"};
  std::filesystem::path log_path_;
  std::filesystem::path page_path_;
  std::optional<App> app_;
  std::vector<std::string> calls_;
};

TEST_F(WebView2Content, ThePageIsServedFromTheAssetsWithItsPolicyAfterTheCoreScriptWithTheWindowsOptions) {
  write_page({{{"fetch", "/deep/link?tab=2"}}});
  auto window = open("main", "--lang=de");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));

  const auto environment = events("environment_created");
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0]["schemes"][0]["name"], "quorvel-app");
  // The folder's leading part depends on the machine and the user, so the test looks just for the
  // identifier from the Context.
  EXPECT_NE(environment[0]["user_data_folder"].get<std::string>().find("dev.quorvel.test"), std::string::npos);
  EXPECT_EQ(environment[0]["browser_arguments"], "--lang=de");

  const auto navigations = events("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["url"], "quorvel-app://localhost/");

  const auto document = events("document");
  ASSERT_EQ(document.size(), 1u);
  EXPECT_EQ(document[0]["status"], 200);
  EXPECT_EQ(document[0]["headers"]["Content-Type"], "text/html");
  // A find() result of 0 means that the header begins with the configured policy. Whatever the
  // framework adds behind it is left open.
  EXPECT_EQ(document[0]["headers"]["Content-Security-Policy"].get<std::string>().find(kCsp), 0u);
  EXPECT_NE(document[0]["body"].get<std::string>().find("Quorvel"), std::string::npos);
  const auto subresource = events("subresource");
  ASSERT_EQ(subresource.size(), 1u);
  EXPECT_EQ(subresource[0]["status"], 200);
  EXPECT_EQ(subresource[0]["body"], "start();");
  // The policy belongs to HTML documents; the script is served without it.
  EXPECT_FALSE(subresource[0]["headers"].contains("Content-Security-Policy"));

  // The core bridge, configured with this web view's token, runs first.
  const auto& scripts = document[0]["scripts_before_page"];
  ASSERT_FALSE(scripts.empty());
  const std::string core = scripts[0];
  EXPECT_NE(core.find("__QUORVEL_INTERNALS__"), std::string::npos);
  // The app runs on the Win32 backend, which is what makes this cast valid. The search text has no
  // space after the colon, so the script's configuration must be compact JSON.
  EXPECT_NE(core.find("\"token\":\"" + static_cast<Win32WindowImpl&>(*window).token() + "\""), std::string::npos);

  // A path that is nowhere (a deep link of the page's router) falls back
  // to the index, with its policy.
  const auto fetched = events("fetched");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["status"], 200);
  EXPECT_NE(fetched[0]["body"].get<std::string>().find("Quorvel"), std::string::npos);
  EXPECT_TRUE(fetched[0]["headers"].contains("Content-Security-Policy"));
}

TEST_F(WebView2Content, OwnCallsWithTheTokenAreAnsweredInOrderAndNoOtherCallIs) {
  write_page({
      {{"post", call_text("{token}", "greet", {{"name", "Wine"}}, 1)}},
      // Without the token, with another token, without a number, and from
      // a foreign page: none of these runs or is answered.
      {{"post", call_text("", "greet", {{"name", "no token"}}, 2)}},
      {{"post", call_text("0123456789abcdef0123456789abcdef", "greet", {{"name", "wrong"}}, 3)}},
      {{"post", call_text("{token}", "greet", {{"name", "no number"}}, std::nullopt)}},
      {{"post", call_text("{token}", "greet", {{"name", "foreign"}}, 4)}, {"source", "https://foreign.example/page"}},
  });
  auto window = open("main");
  ASSERT_TRUE(window);
  // Two entries are due for the one good call: the event that greet sends and then its answer.
  // Waiting for page_done as well makes sure that the refused calls have been posted too.
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty() && received().size() >= 2; }));
  settle();

  // One entry for five posted calls: had any of the other four run, its page address would stand
  // here as well.
  EXPECT_EQ(calls_, (std::vector<std::string>{"quorvel-app://localhost/"}));
  const json event = {{"quorvel", "deliver"}, {"kind", "event"}, {"key", "greeted"}, {"text", "\"before\""},
                      {"target", R"({"kind":"Any"})"}};
  // The reply's first character tells the outcome, 1 for resolved and 0 for rejected, and the rest
  // is the result text. Here that is the JSON string with its quotes.
  const json answer = {{"quorvel", "answer"}, {"id", 1}, {"reply", "1\"hello Wine\""}};
  EXPECT_EQ(received(), (std::vector<json>{event, answer}));

  // Channel messages arrive the same way, after what was sent before them.
  auto& backend = *app_->handle().core().window_backend;
  backend.deliver_event("main", "later", R"({"kind":"Any"})", "2");
  ASSERT_TRUE(backend.deliver_channel("main", 9, "{\"n\":3}"));
  // The log still holds the two entries of the greet call, so the new event and channel message
  // are the third and fourth, at indexes 2 and 3.
  ASSERT_TRUE(pump_until([&] { return received().size() >= 4; }));
  const auto all = received();
  EXPECT_EQ(all[2]["key"], "later");
  EXPECT_EQ(all[3], (json{{"quorvel", "deliver"}, {"kind", "channel"}, {"key", "9"}, {"text", "{\"n\":3}"},
                          {"target", ""}}));
}

TEST_F(WebView2Content, ANewPageStartsWithoutTheListenersOfTheOldOne) {
  write_page({});
  auto& listeners = app_->handle().core().page_listeners;
  // A listener of the page that was shown before.
  listeners.add("main", 1, "greeted");
  // Shows that the registry really held the listener; without this the final check for emptiness
  // would prove nothing.
  ASSERT_EQ(listeners.webviews_listening("greeted"), std::vector<std::string>{"main"});
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));
  EXPECT_TRUE(listeners.webviews_listening("greeted").empty());
}

TEST_F(WebView2Content, APageOfAnotherOriginHearsNoEventsChannelsOrAnswers) {
  // The page leaves for a foreign origin and then posts with the correct token, so the refusal has
  // to come from the origin and not from the token.
  write_page({{{"navigate", "https://foreign.example/"}},
              {{"post", call_text("{token}", "greet", {{"name", "away"}}, 1)}}});
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));
  auto& backend = *app_->handle().core().window_backend;
  backend.deliver_event("main", "later", R"({"kind":"Any"})", "2");
  // The result is true although the page gets nothing, so it must not be read as proof of arrival.
  ASSERT_TRUE(backend.deliver_channel("main", 9, "3"));
  settle();
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(received().empty());
}

TEST_F(WebView2Content, ARawByteBodyArrivesAsItsBytes) {
  // A raw body travels as text under "raw" beside a null payload. The handler sees it as a byte
  // vector, and the answer lists the three values 0, 1 and 255.
  const json call = {{"token", "{token}"}, {"cmd", "count_bytes"}, {"payload", nullptr}, {"raw", "AAH/"}, {"id", 5}};
  write_page({{{"post", call.dump()}}});
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !received().empty(); }));
  EXPECT_EQ(received()[0], (json{{"quorvel", "answer"}, {"id", 5}, {"reply", "1[0,1,255]"}}));
}

TEST_F(WebView2Content, AnUnknownCommandIsRejectedToThePage) {
  write_page({{{"post", call_text("{token}", "nobody_takes_this", json::object(), 7)}}});
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !received().empty(); }));
  // The leading 0 marks a rejection, and what follows is plain error text, not JSON. The id is
  // handed back so that the page can match it to its call.
  EXPECT_EQ(received()[0], (json{{"quorvel", "answer"}, {"id", 7}, {"reply", "0Command nobody_takes_this not found"}}));
}

TEST_F(WebView2Content, PageScriptsAddedLaterRunInTheCurrentAndEveryLaterPage) {
  write_page({});
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !events("page_done").empty(); }));
  // One call has two effects, checked separately below: the script runs in the page that is
  // already loaded, and it is registered for documents still to come.
  ASSERT_TRUE(window->add_page_script("window.__late = 1;"));
  ASSERT_TRUE(pump_until([&] { return !events("script_executed").empty(); }));
  EXPECT_EQ(events("script_executed")[0]["script"], "window.__late = 1;");
  const auto added = events("script_added");
  ASSERT_FALSE(added.empty());
  // Scripts from the window's creation were registered earlier, so the late one is the last entry.
  // It is searched for and not compared whole, which leaves room for text wrapped around it.
  EXPECT_NE(added.back()["script"].get<std::string>().find("window.__late = 1;"), std::string::npos);
  ASSERT_TRUE(window->toggle_devtools());
  ASSERT_TRUE(pump_until([&] { return !events("devtools_opened").empty(); }));
  EXPECT_EQ(events("devtools_opened")[0]["enabled"], true);
}

}  // namespace
}  // namespace qv::framework
