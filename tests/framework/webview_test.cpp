// The framework against a real WebKitGTK web view (under Xvfb): pages served
// from the application's own origin call commands, receive channel messages
// and events, and pages of any other origin find no bridge.

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "logging/log.hpp"
#include "support/test_process.hpp"
#include "webview_fixture.hpp"

namespace qv::framework {
namespace {

// Drives real web views through the fixture and compares what their pages report with the expected
// JSON. Commands and configured windows are set before run(), which builds the application, keeps
// the event loop on the main thread and runs the body on a worker; the body may therefore block on
// scripts, page loads and mailboxes. The fixture's page reports its load through the bridge, so a
// popped load means that the page's own script has run. Tests that pass a context replace the
// fixture's one entirely, assets and permissions included.
TEST_F(WebViewTest, PageInvokesCommandsAndGetsOneAnswerEach) {
  commands_["add"] = [](const AppHandle&, Invocation& call) {
    // The page's arguments arrive as one JSON object. at() throws when a name is missing, so a
    // page has to pass both numbers.
    const auto& args = *call.payload.json();
    call.responder->resolve_json(std::to_string(args.at("a").get<int>() + args.at("b").get<int>()));
  };
  commands_["fail"] = [](const AppHandle&, Invocation& call) { call.responder->reject("boom"); };
  commands_["bytes"] = [](const AppHandle&, Invocation& call) {
    // This test has to come before std::get, which throws when the body holds another alternative.
    // A raw body is answered as a JSON array of numbers, so the bytes 0, 1, 2, 255 come back as
    // [0,1,2,255].
    if (!call.payload.is_raw()) return void(call.responder->reject("expected bytes"));
    call.responder->resolve_json(nlohmann::json(std::get<std::vector<std::uint8_t>>(call.payload.body)).dump());
  };
  // Answered later from a worker thread, twice: only the first answer counts.
  commands_["later"] = [](const AppHandle&, Invocation& call) {
    // The task captures the responder by value, because `call` is only a reference and the handler
    // has returned by the time the task may run.
    async::post([responder = call.responder] {
      responder->resolve_json("\"late\"");
      responder->resolve_json("\"again\"");
    });
  };

  run([&](const AppHandle& app) {
    auto window = open_window(app);
    // A failed ASSERT leaves only this lambda. The fixture then still calls exit(0), so the event
    // loop ends and run() returns.
    ASSERT_TRUE(window);
    EXPECT_EQ(windows_created_.load(), 1);
    EXPECT_EQ(app.get_window("main"), window);
    EXPECT_EQ(app.get_window("nope"), nullptr);
    // A label can be held by one window at a time. The second build gives an error and leaves the
    // first window as it is.
    auto again = WindowBuilder(app, "main", "/").build();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a window with label `main` already exists");

    auto load = next_load();
    ASSERT_TRUE(load);
    EXPECT_EQ((*load)["bridge"], "object");
    EXPECT_EQ((*load)["plugin"], true);

    // Each rejected call is caught on its own, so one refusal does not end the script. The 200
    // calls at the end are open at the same time and call i must return i + 0, which fails if an
    // answer reaches the wrong promise.
    auto result = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const out = {};
      out.answer = await invoke('add', { a: 2, b: 3 });
      try { await invoke('fail'); out.fail = 'resolved'; } catch (e) { out.fail = e; }
      try { await invoke('get_nothing'); out.unknown = 'resolved'; } catch (e) { out.unknown = e; }
      try { await invoke('plugin:nobody|x'); } catch (e) { out.unknownPlugin = e; }
      out.bytes = await invoke('bytes', new Uint8Array([0, 1, 2, 255]));
      out.buffer = await invoke('bytes', new Uint8Array([9, 8]).buffer);
      try { await invoke('bytes', { not: 'raw' }); } catch (e) { out.notRaw = e; }
      out.later = await invoke('later');
      out.viaBridge = await window.__QUORVEL_BRIDGE__.core.invoke('add', { a: 1, b: 1 });
      out.name = await window.__QUORVEL_BRIDGE__.app.getName();
      out.version = await window.__QUORVEL_BRIDGE__.app.getVersion();
      // A frame without this web view's token cannot place calls.
      out.wrongToken = String(await window.webkit.messageHandlers.quorvel.postMessage(
        JSON.stringify({ token: 'guess', cmd: 'add', payload: { a: 1, b: 2 } })));
      const many = await Promise.all(Array.from({ length: 200 }, (_, i) => invoke('add', { a: i, b: 0 })));
      out.manyOk = many.every((v, i) => v === i);
      return out;
    )");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["answer"], 5);
    EXPECT_EQ((*result)["fail"], "boom");
    // The name has no entry in `commands_`, so the fixture's handler returns false and the
    // framework rejects the call itself.
    EXPECT_EQ((*result)["unknown"], "Command get_nothing not found");
    // A command with the plugin prefix gets the permission table's refusal, even though no plugin
    // called "nobody" is registered; it is not reported as missing.
    EXPECT_EQ((*result)["unknownPlugin"], "Command plugin:nobody|x not allowed by ACL");
    EXPECT_EQ((*result)["bytes"], nlohmann::json::parse("[0,1,2,255]"));
    EXPECT_EQ((*result)["buffer"], nlohmann::json::parse("[9,8]"));
    EXPECT_EQ((*result)["notRaw"], "expected bytes");
    EXPECT_EQ((*result)["later"], "late");
    EXPECT_EQ((*result)["viaBridge"], 2);
    EXPECT_EQ((*result)["name"], "Quorvel Test");
    EXPECT_EQ((*result)["version"], "1.2.3");
    EXPECT_EQ((*result)["manyOk"], true);
    // The forged call resolves with undefined, which String() turns into this text. Had `add` run,
    // an answer carrying 3 would have come back.
    EXPECT_EQ((*result)["wrongToken"], "undefined");
  });
}

TEST_F(WebViewTest, ChannelDeliversMessagesInSendOrder) {
  commands_["stream"] = [](const AppHandle& app, Invocation& call) {
    const std::string text = call.payload.json()->at("events").get<std::string>();
    // A channel passed as an argument arrives as text, a fixed prefix followed by its number:
    // "__CHANNEL__:7" gives 7. A text shorter than the prefix makes substr throw, and one without
    // digits after it makes stoul throw.
    const auto id = static_cast<std::uint32_t>(std::stoul(text.substr(std::string("__CHANNEL__:").size())));
    const int count = call.payload.json()->at("count").get<int>();
    Channel channel = app.channel(call.webview_label, id);
    // Sent from a worker thread, as the shell's tasks do.
    async::post([channel, count, responder = call.responder] {
      // The value `i` is the message's position, so the page can record the order of arrival and
      // not just the number of messages.
      for (int i = 0; i < count; ++i) channel.send({{"i", i}});
      responder->resolve_json("null");
    });
  };

  run([&](const AppHandle& app) {
    auto window = open_window(app);
    ASSERT_TRUE(window && next_load());
    // The script waits for the answer and then for `all`, which resolves at the 1000th message. It
    // thus does not depend on the messages overtaking the answer, and returns only when the list
    // is full.
    auto result = js(app, *window, R"(
      const got = [];
      let done;
      const all = new Promise((resolve) => { done = resolve; });
      const channel = new window.__QUORVEL_INTERNALS__.Channel((m) => {
        got.push(m.i);
        if (got.length === 1000) done();
      });
      await window.__QUORVEL_INTERNALS__.invoke('stream', { events: channel, count: 1000 });
      await all;
      return got;
    )");
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 1000u);
    // ASSERT stops at the first message out of place; otherwise one early slip could print up to a
    // thousand failures.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ((*result)[i], i);

    // A channel of a web view that does not exist reports the failure.
    EXPECT_FALSE(app.channel("gone", 1).send(1));
  });
}

TEST_F(WebViewTest, EventsTravelBetweenPageAndNative) {
  commands_["emit_to_page"] = [](const AppHandle& app, Invocation& call) {
    // Emitted from a worker thread; the answer follows the events.
    async::post([app, responder = call.responder] {
      app.emit("to-page", {{"n", 1}});
      app.emit("to-page", {{"n", 2}});
      // No listener is registered for this event. If it were delivered to the wrong listeners, a 3
      // would turn up in the lists below.
      app.emit("unheard", {{"n", 3}});
      responder->resolve_json("null");
    });
  };

  run([&](const AppHandle& app) {
    std::promise<std::string> from_page;
    // Registered before the window exists, so the page cannot emit too early. A promise accepts
    // one value only and a second set_value would throw, which fits a listener that is called
    // once.
    app.once("from-page", [&](const std::string& payload) { from_page.set_value(payload); });

    auto window = open_window(app);
    ASSERT_TRUE(window && next_load());
    // Three listeners are placed on the same event, and the third is removed before the native
    // side emits anything. `seen` can be returned right after the invoke because the command
    // answers after its events, and those must have reached the page by then.
    auto result = js(app, *window, R"(
      const events = window.__QUORVEL_BRIDGE__.event;
      const seen = { all: [], once: [], removed: [] };
      await events.listen('to-page', (e) => seen.all.push(e.payload.n));
      await events.once('to-page', (e) => seen.once.push(e.payload.n));
      const stop = await events.listen('to-page', (e) => seen.removed.push(e.payload.n));
      await stop();
      await window.__QUORVEL_INTERNALS__.invoke('emit_to_page');
      await events.emit('from-page', { hello: 'native' });
      return seen;
    )");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["all"], nlohmann::json::parse("[1,2]"));
    // The native side emits 1 and then 2; the listener placed with once() is gone after the 1.
    EXPECT_EQ((*result)["once"], nlohmann::json::parse("[1]"));
    EXPECT_EQ((*result)["removed"], nlohmann::json::array());

    auto payload = from_page.get_future();
    // Waiting with a limit comes before get(), which would block for good if the event never
    // arrived.
    ASSERT_EQ(payload.wait_for(kWait), std::future_status::ready);
    // A native listener receives the payload as JSON text, not as a parsed value, so the
    // comparison is with the exact compact form.
    EXPECT_EQ(payload.get(), "{\"hello\":\"native\"}");
  });
}

TEST_F(WebViewTest, InitializationScriptRunsBeforePageScriptsOnEveryLoad) {
  run([&](const AppHandle& app) {
    auto window = open_window(app);
    ASSERT_TRUE(window);
    // The first round sees the load started by open_window, the second the load that the reload
    // below causes. Finding the marker both times shows that the script belongs to the web view
    // and not to a single document.
    for (int load = 0; load < 2; ++load) {
      auto loaded = next_load();
      ASSERT_TRUE(loaded) << "load " << load;
      EXPECT_EQ((*loaded)["marker"], "set-by-init") << "load " << load;
      EXPECT_EQ((*loaded)["bridge"], "object") << "load " << load;
      // The reload is posted to the main thread because GTK and WebKit objects may be used only
      // there, while this body runs on a worker. It is done in the first round only, so that no
      // third load is left over.
      if (load == 0) app.run_on_main_thread([view = native_webview(*window)] { webkit_web_view_reload(view); });
    }
  });
}

// The permission table in real pages: what each window label may call.
TEST_F(WebViewTest, PermissionTableDecidesPerWindowLabel) {
  // The program's own command is not in the permission table, and the test expects it to be
  // answered for every label, also those that are refused everything else.
  commands_["own"] = [](const AppHandle&, Invocation& call) { call.responder->resolve_json("\"mine\""); };
  const auto table = shell::compiled_permission_table();
  // Taken from the compiled table itself, so a command granted later is also tried on the other
  // labels without a change here.
  nlohmann::json every_granted = nlohmann::json::array();
  for (const auto& [name, grants] : table.allowed) every_granted.push_back(name);
  // Calls each name in the page and reports "ok" or the error text per name.
  const auto probe = [](const nlohmann::json& calls) {
    // Results are stored under the command's name, so a name listed twice would keep only its last
    // outcome. The call of `own` stands outside the try blocks: if it were refused, the whole
    // script would fail.
    return "const { invoke } = window.__QUORVEL_INTERNALS__;\nconst calls = " + calls.dump() +
           ";\nconst out = {};\n"
           "for (const [name, args] of calls) {\n"
           "  try { await invoke(name, args); out[name] = 'ok'; } catch (e) { out[name] = String(e); }\n"
           "}\n"
           "try { await window.__QUORVEL_INTERNALS__.listen('x', () => {}); out.listen = 'ok'; }\n"
           "catch (e) { out.listen = String(e); }\n"
           "try { await window.__QUORVEL_BRIDGE__.event.emitTo('main', 'x', 1); out.emitTo = 'ok'; }\n"
           "catch (e) { out.emitTo = String(e); }\n"
           "out.own = await invoke('own');\n"
           "return out;";
  };
  // [name, args] pairs; written out as arrays so that they stay arrays.
  const auto entry = [](std::string name, nlohmann::json args) {
    return nlohmann::json::array({std::move(name), std::move(args)});
  };
  // Commands that are refused to every label, "main" included. They serve twice: on their own for
  // the other windows, and as the first entries of the list for "main".
  nlohmann::json never = nlohmann::json::array();
  never.push_back(entry("plugin:os|locale", nlohmann::json::object()));
  never.push_back(entry("plugin:http|fetch", {{"clientConfig", {{"url", "https://example.com"}}}}));
  never.push_back(entry("plugin:clipboard-manager|read_text", nlohmann::json::object()));
  never.push_back(entry("plugin:clipboard-manager|write_text", {{"text", "x"}}));
  never.push_back(entry("plugin:window|set_title", {{"value", "changed"}}));
  never.push_back(entry("plugin:window|create", nlohmann::json::object()));


  run([&](const AppHandle& app) {
    auto main = open_window(app, "main");
    ASSERT_TRUE(main && next_load());
    // Declared outside the loop because the handler of "main2" keeps a reference to it, and that
    // window is closed only at the end of the test.
    Mailbox<bool> main2_gone;
    // "Main" and "main2" differ from the granted label by case and by one more character, so they
    // would slip through if labels were compared loosely. The windows stay open after their round,
    // and "main2" is the target of the actions below.
    for (const char* label : {"loading", "Main", "main2"}) {
      auto window = open_window(app, label);
      ASSERT_TRUE(window && next_load());
      if (std::string_view(label) == "main2")
        window->on_window_event([&main2_gone](const WindowEvent& event) {
          if (event.kind == WindowEventKind::Destroyed) main2_gone.push(true);
        });
      nlohmann::json calls = never;
      // Empty arguments are enough here: the expected text is the table's refusal, which must come
      // before a command looks at what it was given.
      for (const auto& name : every_granted) calls.push_back(entry(name, nlohmann::json::object()));
      auto result = js(app, *window, probe(calls));
      ASSERT_TRUE(result) << result.error();
      for (const auto& call : calls) {
        const std::string name = call[0];
        EXPECT_EQ((*result)[name], "Command " + name + " not allowed by ACL") << label;
      }
      EXPECT_EQ((*result)["listen"], "Command plugin:event|listen not allowed by ACL") << label;
      EXPECT_EQ((*result)["emitTo"], "Command plugin:event|emit_to not allowed by ACL") << label;
      EXPECT_EQ((*result)["own"], "mine") << label;
    }

    // From "main": the ten window actions (on the window "main2", so that
    // "main" stays), events; nothing outside the table.
    nlohmann::json calls = never;
    // Each action names "main2" as its target although the call comes from "main". The table thus
    // judges the calling window, not the one acted on.
    for (const char* action : {"hide", "show", "maximize", "unmaximize", "toggle_maximize", "minimize", "set_focus",
                               "start_dragging"})
      calls.push_back(entry(std::string("plugin:window|") + action, {{"label", "main2"}}));
    calls.push_back(entry("plugin:window|start_resize_dragging", {{"label", "main2"}, {"value", "East"}}));
    // Close comes after the other window actions because the script makes its calls in order, and
    // they need "main2" to exist.
    calls.push_back(entry("plugin:window|close", {{"label", "main2"}}));
    calls.push_back(entry("plugin:app|name", nlohmann::json::object()));
    auto result = js(app, *main, probe(calls));
    ASSERT_TRUE(result) << result.error();
    for (const auto& call : never) {
      const std::string name = call[0];
      EXPECT_EQ((*result)[name], "Command " + name + " not allowed by ACL");
    }
    // The list starts with the six refused entries, at indexes 0 to 5, so the granted ones begin
    // at never.size(), here 6, and run to 16.
    for (std::size_t i = never.size(); i < calls.size(); ++i) {
      const std::string name = calls[i][0];
      EXPECT_EQ((*result)[name], "ok") << name;
    }
    EXPECT_EQ((*result)["listen"], "ok");
    EXPECT_EQ((*result)["emitTo"], "ok");
    EXPECT_EQ((*result)["own"], "mine");
    // An "ok" only says that the close call was answered. The Destroyed event proves that it
    // really took the window "main2" away.
    EXPECT_TRUE(main2_gone.pop().has_value());
  });
}

// The context's global-bridge switch decides whether pages get the bridge
// object; the internal calling interface is there either way.
// Records the bridge's WARN lines.
class BridgeWarnings : public log::Subscriber {
 public:
  // The target is compared whole, so warnings from other parts of the framework stay out. The
  // exact count of lines in the test below depends on this.
  bool enabled(log::Level level, std::string_view target) const override {
    return level == log::Level::Warn && target == "framework::bridge";
  }
  void on_event(const log::Event& event) override {
    std::string line(event.message);
    // Fields are added to the message as name=value, which is the form the test searches for, as
    // in "command=echo".
    for (const auto& field : event.fields) line += " " + field.name + "=" + field.value;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    // Events may be logged from another thread than the one that reads, so the list is copied
    // under the lock and the caller works on its own copy.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A text that a page cut in the middle of an emoji holds half a surrogate
// pair. The call still arrives and is answered, with U+FFFD in the half's
// place, and the log says so.
TEST_F(WebViewTest, CallWithALoneSurrogateIsAnsweredWithAReplacementCharacter) {
  auto warnings = std::make_shared<BridgeWarnings>();
  // Installed before run() so that no warning is missed. The test keeps its own pointer, since it
  // reads the lines after the application has ended.
  log::set_global_subscriber(warnings);
  commands_["echo"] = [](const AppHandle&, Invocation& call) { call.responder->resolve_json(call.payload.json()->dump()); };
  run([&](const AppHandle& app) {
    auto window = open_window(app);
    ASSERT_TRUE(window && next_load());
    // slice(0, 1) of the emoji is its high half and slice(1) its low half; the third case puts a
    // half into a key. `whole` keeps the pair together. `escapeText` is a backslash followed by
    // ud83d as ordinary characters, which must not be mistaken for an escaped surrogate.
    auto result = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const emoji = '\u{1F600}';
      const out = {};
      for (const [name, args] of [
        ['high', { text: 'ab' + emoji.slice(0, 1) }],
        ['low', { text: emoji.slice(1) + 'z' }],
        ['key', { ['k' + emoji.slice(0, 1)]: 1 }],
        ['whole', { text: 'x' + emoji }],
        ['escapeText', { text: '\\ud83d' }],
      ]) {
        try { out[name] = await invoke('echo', args); } catch (e) { out[name] = 'rejected: ' + e; }
      }
      return out;
    )");
    ASSERT_TRUE(result) << result.error();
    // The three bytes EF BF BD are U+FFFD in UTF-8. Only the broken half is replaced; the "ab"
    // before it is kept.
    EXPECT_EQ((*result)["high"], (nlohmann::json{{"text", "ab\xEF\xBF\xBD"}}));
    EXPECT_EQ((*result)["low"], (nlohmann::json{{"text", "\xEF\xBF\xBDz"}}));
    EXPECT_EQ((*result)["key"], (nlohmann::json{{"k\xEF\xBF\xBD", 1}}));
    EXPECT_EQ((*result)["whole"], (nlohmann::json{{"text", "x\xF0\x9F\x98\x80"}}));
    EXPECT_EQ((*result)["escapeText"], (nlohmann::json{{"text", "\\ud83d"}}));
  });
  const auto lines = warnings->lines();
  // Five calls give three warnings: `high`, `low` and `key` held a half pair, the other two did
  // not. The ASSERT also guards the access to lines[0] below.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_NE(line.find("U+FFFD"), std::string::npos) << line;
  EXPECT_NE(lines[0].find("command=echo"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("window=main"), std::string::npos) << lines[0];
}

// Of the configured window list, the framework opens the entries marked to
// be created when the application is built, each with its page, size and
// title; the others are left to the program.
TEST_F(WebViewTest, ConfiguredWindowsMarkedToBeCreatedOpenWhenTheApplicationIsBuilt) {
  // Has to be filled before run(), which copies the list into the context. The two opened entries
  // write their page with and without a leading slash, and both must load it.
  configured_windows_ = {
      {.label = "configured", .url = "index.html", .title = std::nullopt, .width = 500, .height = 400, .create = true},
      {.label = "titled", .url = "/index.html", .title = "Own title", .width = 300, .height = 200, .create = true},
      {.label = "left", .url = "index.html", .title = std::nullopt, .width = 800, .height = 600, .create = false},
  };
  run([&](const AppHandle& app) {
    // The windows are there as soon as the body starts, without a call of open_window. They
    // therefore lack the fixture's initialization script, and only the bridge is checked in their
    // loads.
    auto configured = app.get_window("configured");
    auto titled = app.get_window("titled");
    ASSERT_TRUE(configured && titled);
    EXPECT_EQ(app.get_window("left"), nullptr);
    EXPECT_EQ(windows_created_.load(), 2);
    // The two pages load independently and may report in either order, so the labels are gathered
    // in a set.
    std::set<std::string> loaded;
    for (int i = 0; i < 2; ++i) {
      auto load = loads_.pop();
      ASSERT_TRUE(load);
      EXPECT_EQ(load->second["bridge"], "object");
      loaded.insert(load->first);
    }
    EXPECT_EQ(loaded, (std::set<std::string>{"configured", "titled"}));
    // An entry without a title takes the context's product name.
    EXPECT_EQ(configured->title(), "Quorvel Test");
    EXPECT_EQ(titled->title(), "Own title");
    // The window system may apply the size some time after the window was created, so the check is
    // repeated until it holds or the time is up.
    EXPECT_TRUE(test::eventually([&] { return configured->inner_size() == PhysicalSize{500, 400}; }, kWait))
        << configured->inner_size().width << "x" << configured->inner_size().height;
  });
}

TEST_F(WebViewTest, GlobalBridgeSwitchDecidesWhetherTheBridgeObjectExists) {
  Context context;
  context.product_name = "Quorvel Test";
  // The one setting under test. The page's load report still arrives, because the page script
  // calls the internal interface and only looks at the type of the bridge object.
  context.global_bridge = false;
  context.permissions = shell::compiled_permission_table();
  context.assets = std::make_shared<test::MemoryAssets>(std::map<std::string, std::string>{
      {"/index.html", "<!doctype html><html><head><script src=\"/page.js\"></script></head><body></body></html>"},
      {"/page.js", std::string(kPageScript)},
  });
  run(
      [&](const AppHandle& app) {
        auto main = open_window(app, "main");
        ASSERT_TRUE(main && next_load());
        // typeof gives "undefined" for a missing object where reading a member would throw. The
        // call of the name command shows that plugin commands work without the bridge object too.
        auto result = js(app, *main,
                         "return { bridge: typeof window.__QUORVEL_BRIDGE__, internals: typeof "
                         "window.__QUORVEL_INTERNALS__, name: await window.__QUORVEL_INTERNALS__.invoke('plugin:app|name') };");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, (nlohmann::json{{"bridge", "undefined"}, {"internals", "object"}, {"name", "Quorvel Test"}}));
      },
      std::move(context));
}

// The core groups of the global bridge object: all listed from the start,
// in their order, each made on first use and then the same object; a page
// may still replace one.
TEST_F(WebViewTest, GlobalBridgeGroupsAreMadeOnFirstUseAndStay) {
  run([&](const AppHandle& app) {
    auto main = open_window(app, "main");
    ASSERT_TRUE(main && next_load());
    // `unmade` looks at the property's descriptor, because reading b.window would already make the
    // group. Before first use the property has a getter, afterwards a plain value. The tray group
    // is replaced before anything has read it, so the assignment must work on a group not yet
    // made.
    auto result = js(app, *main, R"(
      const b = window.__QUORVEL_BRIDGE__;
      const core = ['core', 'event', 'app', 'path', 'image', 'resources', 'menu', 'tray', 'webview', 'window'];
      const listed = Object.keys(b).filter((k) => core.includes(k));
      const unmade = typeof Object.getOwnPropertyDescriptor(b, 'window').get;
      const first = b.window;
      const made = 'value' in Object.getOwnPropertyDescriptor(b, 'window');
      b.tray = 'replaced';
      return { listed, unmade, made, same: first === b.window, tray: b.tray,
               maximized: typeof await b.window.isMaximized(), name: await b.app.getName(),
               menuFunctions: Object.keys(b.menu).length, setAsAppMenu: typeof b.menu.setAsAppMenu };
    )");
    ASSERT_TRUE(result) << result.error();
    // Object.keys keeps the order of the object, so the list checks order as well as presence. The
    // 22 is the exact number of entries in the menu group and changes with each function added or
    // removed there.
    EXPECT_EQ(*result, (nlohmann::json{{"listed", {"core", "event", "app", "path", "image", "resources", "menu", "tray",
                                                   "webview", "window"}},
                                       {"unmade", "function"},
                                       {"made", true},
                                       {"same", true},
                                       {"tray", "replaced"},
                                       {"maximized", "boolean"},
                                       {"name", "Quorvel Test"},
                                       {"menuFunctions", 22},
                                       {"setAsAppMenu", "function"}}));
  });
}

// The path functions from the page of the window "main", as a table.
TEST_F(WebViewTest, PathFunctionsAnswerFromThePage) {
  run([&](const AppHandle& app) {
    auto main = open_window(app, "main");
    ASSERT_TRUE(main && next_load());
    // Every case catches its own error and stores it as text, so expected failures sit in the same
    // table as results. As an example, '/a/./b/../../c//d/' drops the dot, climbs over b and a,
    // and merges the double slash, which leaves /c/d.
    auto result = js(app, *main, R"(
      const p = window.__QUORVEL_BRIDGE__.path;
      const cases = [
        ['basename', () => p.basename('/a/b/c.txt')],
        ['basenameExt', () => p.basename('/a/b/c.txt', '.txt')],
        ['basenameSlash', () => p.basename('/a/b/')],
        ['dirname', () => p.dirname('/a/b/c.txt')],
        ['dirnameRel', () => p.dirname('c.txt')],
        ['dirnameRoot', () => p.dirname('/')],
        ['extname', () => p.extname('/a/b/c.tar.gz')],
        ['extnameNone', () => p.extname('/a/b/c')],
        ['isAbsolute', () => p.isAbsolute('/a')],
        ['isRelative', () => p.isAbsolute('a/b')],
        ['join', () => p.join('a', 'b/../c', './d/')],
        ['joinAbsolute', () => p.join('a', '/b')],
        ['normalize', () => p.normalize('/a/./b/../../c//d/')],
        ['normalizeEmpty', () => p.normalize('')],
        ['resolveAbs', () => p.resolve('/x', 'y', '..', 'z')],
        ['home', () => p.homeDir()],
        ['appConfig', () => p.appConfigDir()],
        ['appLog', () => p.appLogDir()],
        ['cache', () => p.resolveDirectory('Cache', 'sub/file')],
        ['escape', () => p.resolveDirectory('Cache', '../x')],
        ['absoluteBelow', () => p.resolveDirectory('Cache', '/etc')],
        ['unknown', () => p.resolveDirectory('Moon')],
      ];
      const out = {};
      for (const [key, fn] of cases) {
        try { out[key] = await fn(); } catch (e) { out[key] = 'error: ' + e; }
      }
      return out;
    )");
    ASSERT_TRUE(result) << result.error();
    // A std::string must not be built from a null pointer, which getenv returns for an unset
    // variable.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg_config = std::getenv("XDG_CONFIG_HOME");
    const char* xdg_data = std::getenv("XDG_DATA_HOME");
    const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
    // An XDG variable counts only when it holds an absolute path. An unset, empty or relative
    // value falls back to the folder below the home folder, and the application has to decide in
    // the same way.
    const std::string config = xdg_config && *xdg_config == '/' ? xdg_config : home + "/.config";
    const std::string data = xdg_data && *xdg_data == '/' ? xdg_data : home + "/.local/share";
    const std::string cache = xdg_cache && *xdg_cache == '/' ? xdg_cache : home + "/.cache";
    // The application's own folders end in the identifier set by the fixture, while 'Cache' is the
    // bare base folder. The comparison covers the whole object, so a case added to the script
    // needs its entry here as well.
    const nlohmann::json expected = {
        {"basename", "c.txt"},
        {"basenameExt", "c"},
        {"basenameSlash", "b"},
        {"dirname", "/a/b"},
        {"dirnameRel", "."},
        {"dirnameRoot", "error: the path has no parent folder"},
        {"extname", "gz"},
        {"extnameNone", "error: the path has no extension"},
        {"isAbsolute", true},
        {"isRelative", false},
        {"join", "a/c/d"},
        {"joinAbsolute", "/b"},
        {"normalize", "/c/d"},
        {"normalizeEmpty", "."},
        {"resolveAbs", "/x/z"},
        {"home", home},
        {"appConfig", config + "/com.quorvel.test"},
        {"appLog", data + "/com.quorvel.test/logs"},
        {"cache", cache + "/sub/file"},
        {"escape", "error: the path leaves the base folder"},
        {"absoluteBelow", "error: the path below a base folder must be relative"},
        {"unknown", "error: unknown base folder Moon"},
    };
    EXPECT_EQ(*result, expected);
  });
}

// Foreign pages: any other site, and the web interface's development server,
// which only a development build trusts.
class ForeignPage : public WebViewTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignPage, FindsNoBridge) {
  const std::string base = GetParam();
  const std::string origin = base.substr(0, base.size() - 1);
  run([&](const AppHandle& app) {
    auto window = open_window(app);
    ASSERT_TRUE(window && next_load());

    // Waits for the end of the foreign page's load: a load that finishes
    // after the foreign page was committed. The application page's own load
    // may still be finishing when the handler is connected.
    struct Watch {
      std::string origin;
      bool committed = false;
      Mailbox<bool> loaded;
    } watch;
    watch.origin = origin;
    // The handler is connected and the foreign page loaded in one task on the main thread, so no
    // event of the new load can pass before the handler is there.
    app.run_on_main_thread([view = native_webview(*window), &watch] {
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         auto* w = static_cast<Watch*>(data);
                         const gchar* uri = webkit_web_view_get_uri(v);
                         const bool foreign = uri && std::string_view(uri).starts_with(w->origin);
                         // Set anew at each commit. If the application's page finishes late,
                         // nothing foreign has been committed yet, the flag is still false and
                         // that finish is ignored.
                         if (event == WEBKIT_LOAD_COMMITTED) w->committed = foreign;
                         if (event == WEBKIT_LOAD_FINISHED && w->committed) w->loaded.push(true);
                       }),
                       &watch);
      // The last argument gives the supplied HTML its origin. Nothing is fetched from that
      // address, so no server has to exist there.
      webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", watch.origin.c_str());
    });
    ASSERT_TRUE(watch.loaded.pop());

    // Read once the foreign page has loaded. The fixture does not count load reports, so a higher
    // number later could only mean that a forged call reached the command handler.
    const int calls_before = calls_seen_.load();
    // js() does not need the bridge, so it works in a foreign page too. The race against a timer
    // of one second keeps the script from hanging if the message is never settled.
    auto result = js(app, *window, R"(
      const out = {
        internals: typeof window.__QUORVEL_INTERNALS__,
        bridge: typeof window.__QUORVEL_BRIDGE__,
        init: typeof window.__initMarker,
        origin: location.origin,
      };
      // Talking to the message handler directly, even with a well-formed
      // call, gets no answer.
      const handler = window.webkit.messageHandlers.quorvel;
      const call = handler.postMessage(JSON.stringify({ token: 'guess', cmd: 'add', payload: { a: 1, b: 2 } }))
        .then((v) => 'answered: ' + v, () => 'refused');
      out.forged = await Promise.race([call, new Promise((r) => setTimeout(() => r('no answer'), 1000))]);
      return out;
    )");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["internals"], "undefined");
    EXPECT_EQ((*result)["bridge"], "undefined");
    EXPECT_EQ((*result)["init"], "undefined");
    EXPECT_EQ((*result)["origin"], origin);
    // No bridge answer (those are texts starting with "1" or "0"): WebKit
    // settles an unhandled message with undefined.
    const auto forged = (*result)["forged"].get<std::string>();
    EXPECT_TRUE(forged == "answered: undefined" || forged == "refused" || forged == "no answer") << forged;
    EXPECT_EQ(calls_seen_.load(), calls_before);
  });
}

// The names are chosen by position, so they must follow the order of the values. A third value
// would repeat the second name, and GoogleTest does not accept duplicate names.
INSTANTIATE_TEST_SUITE_P(Origins, ForeignPage, ::testing::Values("http://other.test/", "http://localhost:1422/"),
                         [](const auto& info) { return info.index == 0 ? "AnotherSite" : "TheDevelopmentServer"; });

// A development build loads its pages from the development server, and
// those pages, and only those, get the bridge.
TEST_F(WebViewTest, ADevelopmentBuildLoadsItsPagesFromTheDevelopmentServer) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><html><head><script src=\"/page.js\"></script></head><body>dev</body></html>",
                    "text/html");
  });
  server.Get("/page.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kPageScript), "text/javascript");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Checked before the thread is started: leaving the test with a thread that was not joined would
  // end the whole process.
  ASSERT_GT(port, 0);
  // The socket is already bound here, so the port is known for the context below. The thread stays
  // in listen_after_bind() until stop() is called.
  std::thread serving([&] { server.listen_after_bind(); });

  Context context;
  context.product_name = "Quorvel Test";
  context.global_bridge = true;
  context.permissions = shell::compiled_permission_table();
  // An origin without a final slash, which is why the check of location.href adds one. The context
  // has no assets, so the page can come only from the server.
  context.pages.dev_server_origin = "http://127.0.0.1:" + std::to_string(port);
  // The context is passed as a copy, because the body still reads the server's origin from it.
  run(
      [&](const AppHandle& app) {
        auto window = open_window(app);
        ASSERT_TRUE(window);
        // The page's own script reached the shell through the bridge.
        auto load = next_load();
        ASSERT_TRUE(load);
        EXPECT_EQ((*load)["marker"], "set-by-init");
        EXPECT_EQ((*load)["bridge"], "object");
        auto where = js(app, *window, "return location.href;");
        ASSERT_TRUE(where) << where.error();
        EXPECT_EQ(*where, context.pages.dev_server_origin + "/");
        // The development server's pages are the local pages the table
        // grants to: "main" may call the framework's commands from there.
        auto name = js(app, *window, "return await window.__QUORVEL_INTERNALS__.invoke('plugin:app|name');");
        ASSERT_TRUE(name) << name.error();
        EXPECT_EQ(*name, "Quorvel Test");

        // Another port of the same host is another origin: no bridge there.
        app.run_on_main_thread([view = native_webview(*window)] {
          webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", "http://127.0.0.1:9/");
        });
        // Loading is asynchronous, so the script below could still run in the old page, where both
        // objects exist. Waiting for the new address rules that out.
        ASSERT_TRUE(wait_until(app, *window, "location.href === 'http://127.0.0.1:9/'"));
        auto foreign = js(app, *window, "return [typeof window.__QUORVEL_INTERNALS__, typeof window.__QUORVEL_BRIDGE__];");
        ASSERT_TRUE(foreign) << foreign.error();
        EXPECT_EQ(*foreign, nlohmann::json({"undefined", "undefined"}));
      },
      context);
  // stop() has to come before join(), since the serving thread returns only once the server is
  // stopped.
  server.stop();
  serving.join();
}

TEST_F(WebViewTest, ClosingMainEndsTheApplicationThroughTheExitPath) {
  run([&](const AppHandle& app) {
    auto main = open_window(app, "main");
    ASSERT_TRUE(main);
    // The fixture's assets have no entry for "/loading", yet a second load report is awaited
    // below. The path must therefore be answered with a page that runs the page script.
    auto loading = WindowBuilder(app, "loading", "/loading").inner_size(640, 480).center().resizable(false).build();
    ASSERT_TRUE(loading) << loading.error();
    ASSERT_TRUE(next_load() && next_load());

    Mailbox<WindowEventKind> events;
    (*loading)->on_window_event([&](const WindowEvent& e) { events.push(e.kind); });
    ASSERT_TRUE((*loading)->close());
    std::vector<WindowEventKind> kinds;
    // Other kinds of events may come in between, so they are collected until Destroyed arrives. An
    // empty pop ends the body instead of looping on.
    while (kinds.empty() || kinds.back() != WindowEventKind::Destroyed) {
      auto kind = events.pop();
      ASSERT_TRUE(kind);
      kinds.push_back(*kind);
    }
    // Collecting stopped at Destroyed, so finding CloseRequested in the list also shows that it
    // came first.
    EXPECT_NE(std::ranges::find(kinds, WindowEventKind::CloseRequested), kinds.end());
    EXPECT_EQ(app.get_window("loading"), nullptr);
    // The test still holds the window object after the window is gone. Its methods must then
    // report failure.
    EXPECT_FALSE((*loading)->is_alive());
    EXPECT_FALSE((*loading)->set_focus());

    // Closing another window leaves the application running.
    std::promise<void> still_running;
    // A task posted to the main thread runs only while the event loop does, so its completion
    // proves that the application goes on.
    ASSERT_TRUE(app.run_on_main_thread([&] { still_running.set_value(); }));
    ASSERT_EQ(still_running.get_future().wait_for(kWait), std::future_status::ready);

    ASSERT_TRUE(main->close());
    // Awaited inside the body, before the fixture makes its own call of exit(0). The Exit event
    // seen here can thus come only from closing "main".
    EXPECT_TRUE(exited_.pop());
  });
}

// The application's real context: its embedded web interface and its policy.
TEST_F(WebViewTest, RealInterfaceIsServedWithItsPolicy) {
  run(
      [&](const AppHandle& app) {
        auto window = open_window(app);
        ASSERT_TRUE(window);
        // The real interface does not send the fixture's load report, so the test polls the page's
        // origin and state instead of calling next_load().
        ASSERT_TRUE(wait_until(app, *window,
                               "location.origin === 'quorvel-app://localhost' && document.readyState === 'complete'"));
        auto result = js(app, *window, R"(
          const out = { title: document.title };
          out.name = await window.__QUORVEL_BRIDGE__.app.getName();
          out.version = await window.__QUORVEL_BRIDGE__.app.getVersion();
          // The served policy carries hash sources in script-src, so inline
          // scripts are refused although the policy lists 'unsafe-inline'.
          const inline = document.createElement('script');
          inline.textContent = 'window.__inlineRan = true;';
          document.head.append(inline);
          out.inlineRan = window.__inlineRan === true;
          const missing = await fetch('/assets/missing-XXXX.js');
          out.missingType = missing.headers.get('content-type');
          out.missingIsPage = (await missing.text()).includes('<title>Quorvel Go</title>');
          return out;
        )");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["title"], "Quorvel Go");
        EXPECT_EQ((*result)["name"], "Quorvel Go");
        EXPECT_EQ((*result)["version"], "4.2.1");
        EXPECT_EQ((*result)["inlineRan"], false);
        // A path without an asset is answered with the interface's start page and its type, even
        // below /assets, and not with an error.
        EXPECT_EQ((*result)["missingType"], "text/html");
        EXPECT_EQ((*result)["missingIsPage"], true);
      },
      shell::build_app_context(embedded_asset_record()));
}

}  // namespace
}  // namespace qv::framework
