// Routing of bridge calls: the application's handler, plugins, the
// framework's core commands and the texts a page receives when nobody takes
// a call. Runs without a web view; answers are read from the responder.

#include <gtest/gtest.h>

#include <optional>

#include "framework/app_core.hpp"
#include "framework/bridge.hpp"
#include "framework/protocol.hpp"
#include "framework/proxy_plan.hpp"

namespace qv::framework {
namespace {

// The command arrives without its "plugin:echo|" prefix. Returning false leaves the call
// unanswered, and the dispatcher then rejects it as not found.
class EchoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  bool on_command(const AppHandle&, std::string_view command, Invocation& call) override {
    if (command != "say") return false;
    call.responder->resolve_json(call.payload.json()->dump());
    return true;
  }
};

// Builds a fresh application for each test, so listeners registered by one test are gone in the
// next.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder builder;
    // The handler's result says whether it took the call: true after answering, false to have it
    // rejected as not found. The exception has to be caught by the dispatcher, which turns its
    // text into the rejection.
    builder.plugin(std::make_unique<EchoPlugin>()).invoke_handler([](const AppHandle&, Invocation& call) {
      if (call.command == "ping") return call.responder->resolve_json("\"pong\""), true;
      if (call.command == "throws") throw std::runtime_error("disk on fire");
      return false;
    });
    // The name, version and identifier set here are what the "plugin:app" commands answer.
    // "plugin:echo|whisper" is left out of the permissions below so that one case meets the ACL
    // refusal.
    Context context;
    context.product_name = "Quorvel Go";
    context.version = "4.2.1";
    context.identifier = "com.quorvel.go";
    // Every window may call these here; the table's own decisions are
    // tested on their own.
    for (const char* name : {"plugin:echo|say", "plugin:echo|shout", "plugin:nobody|say", "plugin:app|name",
                             "plugin:app|version", "plugin:app|identifier", "plugin:event|listen", "plugin:event|unlisten",
                             "plugin:event|emit", "plugin:event|emit_to"})
      context.permissions.allowed[name].push_back({ExecutionContext::Local, {"*"}, {}, std::nullopt});
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    // A failed assertion in SetUp makes GoogleTest skip the test body, so the tests can use app_
    // without checking it.
    app_.emplace(std::move(*built));
  }

  // Dispatches `command` from the web view "main" and returns its answer.
  std::optional<InvokeResult> call(std::string command, nlohmann::json args = nlohmann::json::object(),
                                   std::string webview = "main") {
    // The responder writes into this local by reference, so an answer has to come before
    // dispatch_invocation returns. If none came, the caller gets an empty optional, which the
    // tests must check before reading it.
    std::optional<InvokeResult> answer;
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.window_label = webview;
    invocation.webview_label = webview;
    // The permissions in SetUp are granted to the Local context, so the call has to come from one
    // of the application's own pages.
    invocation.page_url = app_page_url(PageSource{}, "/");
    invocation.payload.body = std::move(args);
    invocation.responder = std::make_shared<InvokeResponder>([&](InvokeResult r) { answer = std::move(r); });
    dispatch_invocation(app_->handle(), std::move(invocation));
    return answer;
  }

  std::optional<App> app_;
};

TEST_F(DispatchTest, CallsReachTheirOwnerOrAreRejectedAsNotFound) {
  struct Case {
    std::string command;
    bool ok;
    std::string body;
  };
  // Names match exactly: "Ping" and "ping " both miss, and the latter keeps its space, hence the
  // two spaces in the text. "shout" is permitted but refused by the plugin, "nobody" is permitted
  // but has no plugin, and "whisper" stops at the permission check.
  const Case cases[] = {
      {"ping", true, "\"pong\""},
      {"Ping", false, "Command Ping not found"},
      {"ping ", false, "Command ping  not found"},
      {"plugin:echo|say", true, "{\"a\":1}"},
      {"plugin:echo|shout", false, "Command plugin:echo|shout not found"},
      {"plugin:nobody|say", false, "Command plugin:nobody|say not found"},
      {"plugin:echo", false, "Command plugin:echo not found"},
      {"plugin:echo|whisper", false, "Command plugin:echo|whisper not allowed by ACL"},
      {"throws", false, "Command throws failed: disk on fire"},
      {"plugin:app|name", true, "\"Quorvel Go\""},
      {"plugin:app|version", true, "\"4.2.1\""},
      {"plugin:app|identifier", true, "\"com.quorvel.go\""},
  };
  for (const auto& c : cases) {
    // The nested braces make the JSON object {"a":1}, which "plugin:echo|say" sends back
    // unchanged.
    const auto answer = call(c.command, {{"a", 1}});
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command;
    EXPECT_EQ(answer->body, c.body) << c.command;
  }
}

// The empty context grants no permissions, yet the answer is the not-found text and not the ACL
// one, because the command has no plugin prefix.
TEST_F(DispatchTest, NoInvokeHandlerMeansNotFound) {
  Builder builder;
  auto bare = builder.build(Context{});
  ASSERT_TRUE(bare);
  std::optional<InvokeResult> answer;
  Invocation invocation;
  invocation.command = "get_server_config";
  invocation.responder = std::make_shared<InvokeResponder>([&](InvokeResult r) { answer = std::move(r); });
  dispatch_invocation(bare->handle(), std::move(invocation));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "Command get_server_config not found");
}

TEST_F(DispatchTest, PageEventsReachNativeListenersAndListeningPages) {
  const AppHandle& app = app_->handle();
  std::vector<std::string> native;
  // Native listeners receive the payload as compact JSON text, not as a parsed value.
  app.listen("greet", [&](const std::string& payload) { native.push_back(payload); });

  // The page picks the listener number itself and gets it back as the answer. The second page
  // listens for another event, so it must not show up for "greet".
  ASSERT_EQ(call("plugin:event|listen", {{"event", "greet"}, {"id", 7}}, "main")->body, "7");
  ASSERT_EQ(call("plugin:event|listen", {{"event", "other"}, {"id", 8}}, "loading")->body, "8");
  EXPECT_EQ(app.core().page_listeners.webviews_listening("greet"), std::vector<std::string>{"main"});

  const auto emitted = call("plugin:event|emit", {{"event", "greet"}, {"payload", {{"n", 1}}}}, "loading");
  ASSERT_TRUE(emitted && emitted->ok);
  EXPECT_EQ(native, std::vector<std::string>{"{\"n\":1}"});

  // The number is called "id" when listening but "eventId" when unlistening; it has to be the one
  // given before.
  ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "greet"}, {"eventId", 7}})->ok);
  EXPECT_TRUE(app.core().page_listeners.webviews_listening("greet").empty());

  // An event name with a space in it is rejected.
  const auto bad = call("plugin:event|emit", {{"event", "no spaces"}});
  EXPECT_FALSE(bad->ok);
  const auto missing = call("plugin:event|listen", {{"event", "greet"}});
  EXPECT_EQ(missing->body,
            "invalid args `id` for command `plugin:event|listen`: command plugin:event|listen missing required key id");
}

TEST_F(DispatchTest, EventsForOneTargetReachOnlyThePagesListeningForIt) {
  const AppHandle& app = app_->handle();
  std::vector<std::string> native;
  app.listen("ping", [&](const std::string& payload) { native.push_back(payload); });
  const nlohmann::json to_loading = {{"kind", "Window"}, {"label", "loading"}};
  // The three pages cover the ways to listen: without a target, with a plain label and with a kind
  // plus label. "main" names no target and therefore gets the event whatever target it is sent to.
  ASSERT_TRUE(call("plugin:event|listen", {{"event", "ping"}, {"id", 1}}, "main")->ok);
  ASSERT_TRUE(call("plugin:event|listen", {{"event", "ping"}, {"id", 2}, {"target", "other"}}, "side")->ok);
  ASSERT_TRUE(call("plugin:event|listen", {{"event", "ping"}, {"id", 3}, {"target", to_loading}}, "loading")->ok);

  struct Case {
    nlohmann::json target;
    std::vector<std::string> webviews;
  };
  // A plain label matches across kinds: "loading" finds the Window listener, and a Window target
  // "other" finds the one registered with a plain string. Between two explicit kinds,
  // WebviewWindow matches Window but Webview does not. The expected names stand in the order in
  // which the pages registered.
  const Case cases[] = {
      {{{"kind", "Any"}}, {"main", "side", "loading"}},
      {"loading", {"main", "loading"}},
      {{{"kind", "Webview"}, {"label", "loading"}}, {"main"}},
      {{{"kind", "WebviewWindow"}, {"label", "loading"}}, {"main", "loading"}},
      {{{"kind", "Window"}, {"label", "other"}}, {"main", "side"}},
      {{{"kind", "App"}}, {"main"}},
      {"nobody", {"main"}},
  };
  for (const auto& c : cases) {
    const auto target = EventTarget::from_json(c.target);
    ASSERT_TRUE(target) << c.target.dump();
    EXPECT_EQ(app.core().page_listeners.webviews_listening("ping", *target), c.webviews) << c.target.dump();
  }

  ASSERT_TRUE(call("plugin:event|emit_to", {{"event", "ping"}, {"target", "loading"}, {"payload", 5}}, "main")->ok);
  // The native listener gets the event too, although it was sent to "loading" only.
  EXPECT_EQ(native, std::vector<std::string>{"5"});
  const auto untargeted = call("plugin:event|emit_to", {{"event", "ping"}, {"payload", 5}});
  EXPECT_EQ(untargeted->body,
            "invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing required key "
            "target");
  // An unknown kind is refused, and so is a Window target without a label.
  EXPECT_FALSE(call("plugin:event|emit_to", {{"event", "ping"}, {"target", {{"kind", "Moon"}}}})->ok);
  EXPECT_FALSE(call("plugin:event|emit_to", {{"event", "ping"}, {"target", {{"kind", "Window"}}}})->ok);
}

TEST(ProxyPlan, LoopbackIsNeverProxied) {
  std::map<std::string, std::string> env = {{"https_proxy", "http://proxy:3128"}, {"NO_PROXY", " corp.example , localhost"}};
  // The returned pointer refers to the string inside the map, so it holds only until that entry
  // changes or goes. The map is cleared only after the first plan has been made.
  auto getenv = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  const auto plan = make_proxy_plan(getenv);
  EXPECT_TRUE(plan.custom);
  // The loopback entries come first whatever the environment says. From " corp.example ,
  // localhost" the spaces are trimmed and "localhost" is not added a second time, which leaves
  // four entries.
  EXPECT_EQ(plan.ignore_hosts, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1", "corp.example"}));
  ASSERT_EQ(plan.scheme_proxies.size(), 1u);
  EXPECT_EQ(plan.scheme_proxies[0].second, "http://proxy:3128");

  // With no proxy variable set there is nothing to customise, so the plan stays off.
  env.clear();
  EXPECT_FALSE(make_proxy_plan(getenv).custom);
}


// The call texts as a page's script writes them (JSON.stringify escapes a
// lone surrogate as \uXXXX), and what the bridge reads from them.
struct EnvelopeCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::string text;
  std::optional<std::string> read;  // the value's "t"; none: no JSON at all
  bool replaced;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of the struct. Without
// it a failure would print the raw bytes of the case.
void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << c.name; }

class CallEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(CallEnvelopeTest, LoneSurrogatesAndBadBytesReadAsReplacementCharacters) {
  const auto& c = GetParam();
  const auto envelope = read_call_envelope(c.text);
  if (!c.read) {
    // Text that is no JSON gives a discarded value instead of an exception.
    EXPECT_TRUE(envelope.value.is_discarded());
  } else {
    ASSERT_TRUE(envelope.value.is_object()) << c.text;
    EXPECT_EQ(envelope.value["t"], *c.read);
  }
  EXPECT_EQ(envelope.replaced, c.replaced);
}

// A high surrogate counts only with a low one right after it. In "TwoHighs" the first is therefore
// replaced, while the second joins the low one into a four-byte character. In
// "EscapedBackslashIsNoEscape" the value of "t" is a backslash followed by plain text and stays;
// the flag is set by "u" alone. "NoJson" lacks its closing brace, and its flag stays false despite
// the lone surrogate.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallEnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"Plain", R"({"t":"abc"})", "abc", false},
        EnvelopeCase{"WholePair", R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80", false},
        EnvelopeCase{"LoneHighAtTheEnd", R"({"t":"ab\ud83d"})", "ab\xEF\xBF\xBD", true},
        EnvelopeCase{"LoneHighBeforeText", R"({"t":"\uD83Dx"})", "\xEF\xBF\xBDx", true},
        EnvelopeCase{"LoneLow", R"({"t":"\ude00z"})", "\xEF\xBF\xBDz", true},
        EnvelopeCase{"TwoHighs", R"({"t":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80", true},
        EnvelopeCase{"HighBeforeOtherEscape", R"({"t":"\ud83d\n"})", "\xEF\xBF\xBD\n", true},
        EnvelopeCase{"EscapedBackslashIsNoEscape", R"({"t":"\\ud83d","u":"\ud83d"})", "\\ud83d", true},
        EnvelopeCase{"BytesThatAreNotUtf8", "{\"t\":\"a\xFF\"}", "a\xEF\xBF\xBD", true},
        EnvelopeCase{"NoJson", R"({"t":"\ud83d")", std::nullopt, false},
        EnvelopeCase{"CutEscape", R"({"t":"\ud8"})", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The messages a web view may hand over as calls, and which of them the
// bridge takes as a call of the page's own bridge script (token "t0k").
struct PageCallCase {
  const char* name;
  std::string text;
  bool taken;
};

void PrintTo(const PageCallCase& c, std::ostream* out) { *out << c.name; }

class PageCallTest : public ::testing::TestWithParam<PageCallCase> {};

TEST_P(PageCallTest, OnlyCallsWithTheViewsTokenAndACommandAreTaken) {
  const auto& c = GetParam();
  // Every refusal is an empty result, whether the text is no JSON, no object or has a token of the
  // wrong type.
  EXPECT_EQ(read_page_call(c.text, "t0k").has_value(), c.taken) << c.text;
}

// "t0kx" begins with the right token, so a comparison of the prefix alone would wrongly take it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageCallTest,
    ::testing::Values(PageCallCase{"WithTheToken", R"({"token":"t0k","cmd":"greet","payload":{}})", true},
                      PageCallCase{"WithoutAToken", R"({"cmd":"greet","payload":{}})", false},
                      PageCallCase{"WithAnotherToken", R"({"token":"t0kx","cmd":"greet"})", false},
                      PageCallCase{"WithATokenThatIsNoString", R"({"token":1,"cmd":"greet"})", false},
                      PageCallCase{"WithoutACommand", R"({"token":"t0k","payload":{}})", false},
                      PageCallCase{"NoObject", R"(["t0k","greet"])", false},
                      PageCallCase{"NoJson", "t0k greet", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageCall, CarriesTheArgumentsOrTheRawBodyAndTheCallsNumber) {
  const auto call = read_page_call(R"({"token":"t0k","cmd":"greet","payload":{"name":"x"},"id":4})", "t0k");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "greet");
  // The extra parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ(call->payload, (nlohmann::json{{"name", "x"}}));
  EXPECT_FALSE(call->raw_base64);
  EXPECT_EQ(call->id, 4);

  const auto raw = read_page_call(R"({"token":"t0k","cmd":"upload","payload":null,"raw":"AAE="})", "t0k");
  ASSERT_TRUE(raw);
  // The raw body is handed on still encoded as base64. A call without a number has a null id.
  EXPECT_EQ(raw->raw_base64, "AAE=");
  EXPECT_TRUE(raw->id.is_null());
  // A call without arguments gets an empty object of them.
  EXPECT_EQ(read_page_call(R"({"token":"t0k","cmd":"c","payload":null})", "t0k")->payload, nlohmann::json::object());
}

// The first character is "1" for success and "0" for failure, and the body follows with no
// separator. Bytes that are not UTF-8 become U+FFFD, so the answer is always valid text.
TEST(PageCall, AnswersAreOneTextWithTheirOutcomeFirst) {
  EXPECT_EQ(answer_text({true, R"({"a":1})"}), R"(1{"a":1})");
  EXPECT_EQ(answer_text({false, "no"}), "0no");
  EXPECT_EQ(answer_text({false, "a\xFF"}), "0a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qv::framework
