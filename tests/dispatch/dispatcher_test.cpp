// The dispatcher driven directly with a real application handle: name
// matching, the four argument kinds with their texts, inline and task
// commands, and one answer per invocation.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/app.hpp"
#include "shell/lib/commands.hpp"
#include "shell/lib/startup_state.hpp"

namespace qv::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The bodies that read or write under the home folder (the credential check,
// the token import) work in an empty folder of their own, never in the real
// one. Set before any test starts a thread.
class EmptyHome : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qv-dispatch-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // The final 1 overwrites a value that is already set. The XDG variables are set as well, since
    // inherited ones could still name folders outside this home.
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

 private:
  std::string home_;
};
// GoogleTest takes ownership of the environment and deletes it. The variable gives the
// registration a place at namespace scope, so that it runs before RUN_ALL_TESTS calls SetUp.
const auto* const kEmptyHome = ::testing::AddGlobalTestEnvironment(new EmptyHome);

// Records the answers that reach the page, and the thread that gave them.
class Recorder {
 public:
  // The callback holds a plain pointer to this Recorder, so the Recorder must outlive every answer
  // given through the responder. Each call makes a new responder, but all of them append to the
  // same two lists.
  std::shared_ptr<framework::InvokeResponder> responder() {
    return std::make_shared<framework::InvokeResponder>([this](framework::InvokeResult result) {
      std::lock_guard lock(mutex_);
      // Answer and thread id are appended under one lock, so index i means the same answer in both
      // lists.
      answers_.push_back(std::move(result));
      threads_.push_back(std::this_thread::get_id());
      // Notifying with the lock still held keeps a waiter from returning, and perhaps destroying a
      // local Recorder, while notify_all still uses the condition variable.
      cv_.notify_all();
    });
  }
  // Waits, with a generous bound, until `count` answers have arrived.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep and after each wake-up, so early answers
    // count and spurious wake-ups do not. The result is false when 20 seconds pass with fewer than
    // count answers.
    return cv_.wait_for(lock, 20s, [&] { return answers_.size() >= count; });
  }
  std::vector<framework::InvokeResult> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::thread::id thread(std::size_t i) {
    std::lock_guard lock(mutex_);
    // Throws std::out_of_range for an answer that has not arrived, so wait_for has to come first.
    return threads_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<framework::InvokeResult> answers_;
  std::vector<std::thread::id> threads_;
};

struct Outcome {
  bool handled = false;
  std::optional<framework::InvokeResult> answer;
  bool answered_on_caller = false;
};

// GoogleTest creates a new fixture object for each test and SetUp builds an application for it, so
// a test that manages state does so on a handle of its own.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Builder builder;
    auto app = builder.build(framework::Context{});
    ASSERT_TRUE(app.has_value()) << app.error();
    app_.emplace(app->handle());
  }

  const framework::AppHandle& app() const { return *app_; }

  // Sends one invocation through invoke_handler and checks the one-answer rule on the way, so
  // every test that uses it also tests that rule. For a task it returns only after the worker has
  // answered or the wait has timed out.
  Outcome call(std::string name, framework::InvokePayload payload) {
    Recorder recorder;
    framework::Invocation invocation{std::move(name), "main", "main", std::move(payload), recorder.responder(), ""};
    // A second reference lets the checks below reach the responder whatever invoke_handler does
    // with the invocation.
    auto responder = invocation.responder;
    Outcome out;
    out.handled = invoke_handler(app(), invocation);
    if (!out.handled) {
      // Nothing was answered, and the call is still open for the framework.
      EXPECT_TRUE(recorder.answers().empty());
      // A true result shows that the responder had not been used. This rejection reaches the
      // recorder but not the Outcome, so answer stays empty for an unknown name.
      EXPECT_TRUE(responder->reject("Command not found"));
      return out;
    }
    // An ASSERT macro would not compile here, because it returns without a value. After a timeout
    // with no answer, at(0) below throws.
    EXPECT_TRUE(recorder.wait_for(1));
    out.answer = recorder.answers().at(0);
    out.answered_on_caller = recorder.thread(0) == std::this_thread::get_id();
    // The dispatcher's answer was the only one: the responder is spent.
    EXPECT_FALSE(responder->resolve_json("\"second\""));
    EXPECT_EQ(recorder.answers().size(), 1u);
    return out;
  }
  Outcome call(std::string name, const char* payload_json = "{}") {
    return call(std::move(name), framework::InvokePayload{json::parse(payload_json)});
  }
  Outcome call_raw(std::string name) {
    return call(std::move(name), framework::InvokePayload{std::vector<std::uint8_t>{1, 2, 3}});
  }

 private:
  std::optional<framework::AppHandle> app_;
};

// Folds an outcome into one string for comparison: a success with the body null gives "ok null",
// and a rejection keeps its text after "err ".
std::string text(const Outcome& o) {
  if (!o.answer) return "<none>";
  return (o.answer->ok ? "ok " : "err ") + o.answer->body;
}

// The body ran (its answer depends on the machine): any answer but an
// argument's refusal.
constexpr const char* kBodyRan = "<body ran>";

// Compares exactly unless want is the marker. With the marker, the three prefixes of argument
// refusals count as failures, and any other error passes as the body's own.
bool matches(const Outcome& o, const std::string& want) {
  if (want != kBodyRan) return text(o) == want;
  const std::string got = text(o);
  // has_value is needed because the text for an absent answer starts with none of these prefixes
  // and would pass as a body that ran.
  return o.answer.has_value() && !got.starts_with("err invalid args") && !got.starts_with("err state not managed") &&
         !got.starts_with("err invalid channel");
}

// For wsl_path and path this gives: err invalid args `path` for command `wsl_path`: command
// wsl_path missing required key path.
std::string missing(std::string_view command, std::string_view key) {
  return "err invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}
std::string bytes(std::string_view command, std::string_view key) {
  return "err invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}
// Here key names a parameter of the command and not a JSON key: await_initialization can be
// refused for state or for initState, and the text tells which.
std::string not_managed(std::string_view command, std::string_view key) {
  return "err state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

TEST_F(Dispatcher, EveryCommandWithAnEmptyPayload) {
  struct Case {
    const char* name;
    bool task;
    std::string want;
  };
  // Rows stand in the order of command_names, since the loop compares by index. A command that
  // needs a key is refused with missing, while set_default_server_url succeeds because its url may
  // be absent. await_initialization is refused for its state and not for its events key, because
  // state is taken first.
  const std::vector<Case> cases = {
      {"kill_sidecar", false, "ok null"},
      {"install_cli", false, "err CLI installation is only supported on macOS & Linux"},
      {"import_claude_credentials", true, kBodyRan},
      {"import_anthropic_long_lived_token", true, kBodyRan},
      {"await_initialization", true, not_managed("await_initialization", "state")},
      {"get_default_server_url", false, kBodyRan},
      {"set_default_server_url", true, "ok null"},
      {"get_wsl_config", false, kBodyRan},
      {"set_wsl_config", false, missing("set_wsl_config", "config")},
      {"get_display_backend", false, "ok null"},
      {"set_display_backend", false, missing("set_display_backend", "backend")},
      {"parse_markdown_command", true, missing("parse_markdown_command", "markdown")},
      {"check_app_exists", false, missing("check_app_exists", "appName")},
      {"wsl_path", false, missing("wsl_path", "path")},
      {"resolve_app_path", false, missing("resolve_app_path", "appName")},
      {"open_path", false, missing("open_path", "path")},
      {"capture_screen", true, missing("capture_screen", "mode")},
      {"set_dock_icon", true, missing("set_dock_icon", "icon")},
      {"get_dock_icon", true, "ok \"rings\""},
      {"get_server_config", true, not_managed("get_server_config", "state")},
  };
  const auto names = command_names();
  // Fatal, so that names[i] stays in range below. It also makes a command added without a row here
  // fail the test.
  ASSERT_EQ(cases.size(), names.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(names[i], c.name);
    EXPECT_EQ(runs_as_task(c.name), c.task) << c.name;
    const Outcome o = call(c.name);
    EXPECT_TRUE(o.handled) << c.name;
    EXPECT_TRUE(matches(o, c.want)) << c.name << ": " << text(o);
    // Inline commands answer on the delivering thread, tasks on a worker.
    EXPECT_EQ(o.answered_on_caller, !c.task) << c.name;
  }
}

TEST_F(Dispatcher, UnknownNamesAreLeftToTheFramework) {
  // Most names are near misses in case, spacing or ending. The explicit length 9 keeps the zero
  // byte after the eight characters of wsl_path; a comparison that stopped at the zero would
  // wrongly match.
  for (const std::string& name : std::vector<std::string>{
           "Kill_sidecar", "kill_sidecar ", " kill_sidecar", "KILL_SIDECAR", "wsl_patH", "get_dock_icons", "",
        "kill", "plugin:event|listen", "import_anthropic_long_lived_tokens", std::string("wsl_path\0", 9),
        std::string(4096, 'x')}) {
    EXPECT_FALSE(call(name).handled) << name;
  }
}

TEST_F(Dispatcher, JsonArguments) {
  struct Case {
    const char* name;
    const char* payload;
    std::string want;
  };
  // Null is judged by the argument: appName is a required string, so null is an invalid type,
  // while url and mode of wsl_path take null as none. In the raw literals C:\\x is the JSON escape
  // for C:\x. Enumerations match by exact case, but the mode of capture_screen is a plain string,
  // so even an empty one reaches the body.
  const std::vector<Case> cases = {
      // A key in snake case is not the key the command asks for.
      {"check_app_exists", R"({"app_name":"code"})", missing("check_app_exists", "appName")},
      {"check_app_exists", R"({"appName":5})",
       "err invalid args `appName` for command `check_app_exists`: invalid type: integer `5`, expected a string"},
      {"check_app_exists", R"({"appName":null})",
       "err invalid args `appName` for command `check_app_exists`: invalid type: null, expected a string"},
      {"check_app_exists", R"({"appName":"no-such-application-here"})", "ok false"},
      {"resolve_app_path", R"({"appName":"no-such-application-here"})", "ok null"},
      // An optional enumeration: absent and null both mean none.
      {"wsl_path", R"({"path":"C:\\x"})", kBodyRan},
      {"wsl_path", R"({"path":"C:\\x","mode":null})", kBodyRan},
      {"wsl_path", R"({"path":"C:\\x","mode":"linux"})", kBodyRan},
      {"wsl_path", R"({"path":"/mnt/c/x","mode":"windows"})", kBodyRan},
      {"wsl_path", R"({"path":"C:\\x","mode":"Windows"})",
       "err invalid args `mode` for command `wsl_path`: unknown variant `Windows`, expected `windows` or `linux`"},
      {"wsl_path", R"({"mode":"linux"})", missing("wsl_path", "path")},
      {"open_path", R"({"path":"/tmp","appName":"no-such-application-here"})", kBodyRan},
      {"open_path", R"({"appName":"code"})", missing("open_path", "path")},
      // Extra keys, "app" among them, are ignored.
      {"set_display_backend", R"({"backend":"auto","app":1,"x":[1]})", "ok null"},
      {"set_display_backend", R"({"backend":"wayland"})", "ok null"},
      {"set_display_backend", R"({"backend":"Wayland"})",
       "err invalid args `backend` for command `set_display_backend`: unknown variant `Wayland`, expected `wayland` "
       "or `auto`"},
      {"get_display_backend", R"({"backend":"wayland","anything":{}})", "ok null"},
      {"capture_screen", R"({"mode":"fullscreen","app":"x"})", "err Screen capture is only supported on macOS"},
      {"capture_screen", R"({"mode":""})", "err Screen capture is only supported on macOS"},
      {"capture_screen", R"({"mode":1})",
       "err invalid args `mode` for command `capture_screen`: invalid type: integer `1`, expected a string"},
      {"set_dock_icon", R"({"icon":"other"})", "ok null"},
      {"get_dock_icon", R"({"icon":"other"})", "ok \"rings\""},
      {"set_wsl_config", R"({"config":{"enabled":true}})", "ok null"},
      {"set_wsl_config", R"({"config":{}})",
       "err invalid args `config` for command `set_wsl_config`: missing field `enabled`"},
      {"set_default_server_url", R"({"url":null})", "ok null"},
      {"set_default_server_url", R"({"url":false})",
       "err invalid args `url` for command `set_default_server_url`: invalid type: boolean `false`, expected a "
       "string"},
      {"parse_markdown_command", R"({"markdown":"# hi"})", "ok \"<h1>hi</h1>\\n\""},
      // A payload that is not an object has no keys.
      {"capture_screen", R"(["fullscreen"])", missing("capture_screen", "mode")},
  };
  for (const auto& c : cases) {
    const Outcome o = call(c.name, c.payload);
    EXPECT_TRUE(matches(o, c.want)) << c.name << " " << c.payload << ": " << text(o);
  }
  // No mode, a null mode and "linux" convert the same way.
  const std::string to_linux = text(call("wsl_path", R"({"path":"C:\\x","mode":"linux"})"));
  // The converted text depends on the machine, so the calls are compared with each other and not
  // with a literal. The table above only showed that the bodies ran.
  EXPECT_EQ(text(call("wsl_path", R"({"path":"C:\\x"})")), to_linux);
  EXPECT_EQ(text(call("wsl_path", R"({"path":"C:\\x","mode":null})")), to_linux);
}

TEST_F(Dispatcher, RawBytePayload) {
  struct Case {
    const char* name;
    std::string want;
  };
  // A command with several arguments reports its first: wsl_path names path, not mode.
  // await_initialization has no row, because without managed state it would be refused for that
  // before its channel is looked at.
  const std::vector<Case> cases = {
      // Commands without JSON or channel arguments still run.
      {"kill_sidecar", "ok null"},
      {"install_cli", "err CLI installation is only supported on macOS & Linux"},
      {"get_default_server_url", kBodyRan},
      {"get_wsl_config", kBodyRan},
      {"get_display_backend", "ok null"},
      {"get_dock_icon", "ok \"rings\""},
      {"get_server_config", not_managed("get_server_config", "state")},
      {"import_claude_credentials", kBodyRan},
      {"import_anthropic_long_lived_token", kBodyRan},
      // Every JSON argument, optional ones included, refuses it.
      {"set_default_server_url", bytes("set_default_server_url", "url")},
      {"set_wsl_config", bytes("set_wsl_config", "config")},
      {"set_display_backend", bytes("set_display_backend", "backend")},
      {"parse_markdown_command", bytes("parse_markdown_command", "markdown")},
      {"check_app_exists", bytes("check_app_exists", "appName")},
      {"wsl_path", bytes("wsl_path", "path")},
      {"resolve_app_path", bytes("resolve_app_path", "appName")},
      {"open_path", bytes("open_path", "path")},
      {"capture_screen", bytes("capture_screen", "mode")},
      {"set_dock_icon", bytes("set_dock_icon", "icon")},
  };
  for (const auto& c : cases) {
    const Outcome o = call_raw(c.name);
    EXPECT_TRUE(matches(o, c.want)) << c.name << ": " << text(o);
  }
}

TEST_F(Dispatcher, ManagedStateAndChannel) {
  EXPECT_EQ(text(call("get_server_config")), not_managed("get_server_config", "state"));
  async::SharedPromise<ServerReadyData> data;
  // The promise is set before the command runs, so the future is ready and the call need not wait
  // for a server.
  data.set(ServerReadyData{"http://127.0.0.1:4310", "quorvel", "secret"});
  // This moves the refusal of await_initialization on by one argument: with nothing managed it
  // named state, and in the check below it names initState.
  app().manage(std::make_shared<SidecarDataState>(SidecarDataState{data.future()}));
  EXPECT_EQ(text(call("get_server_config")),
            R"(ok {"serverURL":"http://127.0.0.1:4310","username":"quorvel","password":"secret",)"
            R"("platform":"desktop-command"})");

  // State is taken before the channel, in the table's order.
  EXPECT_EQ(text(call("await_initialization", R"({"events":"__CHANNEL__:3"})")),
            not_managed("await_initialization", "initState"));
  // A phase channel whose start-up has ended: the call reports and answers.
  auto [phase_sender, phase_receiver] = async::watch_channel(InitStep::ServerWaiting);
  // Sent before the receiver is handed over, so the command finds the final phase and need not
  // wait for a change.
  phase_sender.send(InitStep::Done);
  app().manage(std::make_shared<InitState>(InitState{std::move(phase_receiver)}));
  const std::string answered =
      R"(ok {"url":"http://127.0.0.1:4310","username":"quorvel","password":"secret"})";
  struct Case {
    const char* payload;
    std::string want;
  };
  // The ID must fit 32 unsigned bits: 4294967295 is accepted and 4294967296, one more, is refused.
  // The prefix has to start the string and digits have to follow it. A number instead of a string
  // is refused as a wrong type, with a different text.
  const std::vector<Case> cases = {
      {R"({"events":"__CHANNEL__:3"})", answered},
      {R"({"events":"__CHANNEL__:4294967295"})", answered},
      {R"({})", missing("await_initialization", "events")},
      {R"({"events":7})",
       "err invalid args `events` for command `await_initialization`: invalid type: integer `7`, expected a string"},
      {R"({"events":"nope"})", "err invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"events":"__CHANNEL__:"})",
       "err invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"events":"__CHANNEL__:4294967296"})",
       "err invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"events":"__CHANNEL__:-1"})",
       "err invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"events":"x__CHANNEL__:1"})",
       "err invalid channel value `x__CHANNEL__:1`, expected a string in the `__CHANNEL__:ID` format"},
  };
  // The first two rows both get the full answer, so a call does not use up the managed state.
  for (const auto& c : cases) EXPECT_EQ(text(call("await_initialization", c.payload)), c.want) << c.payload;
  // With both states managed, extraction gets as far as the channel, and its refusal of bytes
  // becomes visible.
  const Outcome raw = call_raw("await_initialization");
  EXPECT_EQ(text(raw), bytes("await_initialization", "events"));
}

TEST_F(Dispatcher, ManyConcurrentTasksEachAnsweredOnce) {
  Recorder recorder;
  constexpr std::size_t kCalls = 500;
  for (std::size_t i = 0; i < kCalls; ++i) {
    // Odd i asks for the dock icon and even i for a capture, 250 each. Both get the same payload,
    // and get_dock_icon ignores its mode key.
    framework::Invocation invocation{i % 2 ? "get_dock_icon" : "capture_screen", "main", "main",
                                     framework::InvokePayload{json{{"mode", "area"}}}, recorder.responder(), ""};
    ASSERT_TRUE(invoke_handler(app(), invocation));
  }
  ASSERT_TRUE(recorder.wait_for(kCalls));
  std::size_t rings = 0;
  for (const auto& a : recorder.answers()) rings += a.ok && a.body == "\"rings\"";
  EXPECT_EQ(rings, kCalls / 2);
  // wait_for is satisfied by kCalls answers or more, so a surplus needs this check of its own.
  EXPECT_EQ(recorder.answers().size(), kCalls);
}

}  // namespace
}  // namespace qv::shell
