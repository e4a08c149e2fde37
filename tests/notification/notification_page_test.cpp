// Desktop notifications from the page of the window "main", through the
// page interface on the global bridge object, in a real web view: the
// notification reaches a stand-in notification server on a private session
// bus, and the user's click (played by the stand-in) reaches the page.

#include <gio/gio.h>

#include <sstream>

#include "support/session_bus.hpp"
#include "plugins/notification/notification.hpp"
#include "shell/windows.hpp"
#include "windows/windows_fixture.hpp"

namespace qv {
namespace {

using nlohmann::json;
using test::kWait;

class NotificationPageTest : public test::WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    ASSERT_FALSE(bus_.address().empty());
    start_server();
  }
  void add_plugins(framework::Builder& builder) override {
    builder.plugin(plugins::notification::init());
    WindowsTest::add_plugins(builder);
  }

  void start_server() {
    server_ = std::make_unique<test::TestProcess>(QUORVEL_STAND_IN_NOTIFICATIONS,
                                                  std::vector<std::string>{},
                                                  std::vector<std::pair<std::string, std::optional<std::string>>>{},
                                                  out_.path());
    ASSERT_TRUE(next_call("ready").has_value()) << server_->stderr_text();
  }

  // The stand-in's lines so far.
  std::vector<json> lines() const {
    // The whole output is parsed again on each call, so indexes into the result stay stable while
    // the server keeps appending.
    std::vector<json> found;
    std::istringstream text(server_->stdout_text());
    for (std::string line; std::getline(text, line);)
      if (!line.empty()) found.push_back(json::parse(line));
    return found;
  }
  // Waits for the next line (after those already taken) for `call`.
  std::optional<json> next_call(const std::string& call) {
    // Stays empty if no match turns up within kWait; callers assert on it, and the result of the
    // wait itself is not used.
    std::optional<json> found;
    test::eventually(
        [&] {
          const auto all = lines();
          for (std::size_t i = taken_; i < all.size(); ++i) {
            // The ready line has no "call" key, so it is found by the key's presence. The default
            // "" keeps such lines from throwing when another call is looked for.
            const bool match = call == "ready" ? all[i].contains("ready") : all[i].value("call", "") == call;
            if (match) {
              // Moves past the match and also past the lines skipped on the way. With ready,
              // Notify, InvokeAction, InvokeAction, Notify printed, the first Notify sets taken_
              // to 2 and the second, at index 4, sets it to 5.
              taken_ = i + 1;
              found = all[i];
              return true;
            }
          }
          return false;
        },
        kWait);
    return found;
  }

  // Plays the user: picks action `key` of the server's notification `id`.
  void click(std::uint32_t id, const std::string& key) {
    GError* error = nullptr;
    // A connection of its own keeps the simulated user apart from the application. The message bus
    // flag makes GDBus say Hello to the daemon, without which the bus would not route the call.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(connection) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.Notifications",
                                                  "/org/freedesktop/Notifications", "org.quorvel.StandIn",
                                                  "InvokeAction", g_variant_new("(us)", id, key.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_TRUE(reply) << error->message;
    if (reply) g_variant_unref(reply);
    g_object_unref(connection);
  }

  // A failing script is recorded without ending the test, since ASSERT needs a function returning
  // void. The empty object returned then makes lookups by key give null.
  json page(const framework::AppHandle& app, const framework::Window& window, const std::string& body) {
    auto result = js(app, window, body);
    EXPECT_TRUE(result) << result.error() << "\n" << body;
    return result ? *result : json::object();
  }

  // Waits in the page until window[name] holds `count` entries.
  static std::string wait_for(const std::string& name, int count) {
    // Polls up to 1000 times at 10 ms, so about ten seconds at least, then returns the array even
    // if it is still too short; callers must check its size. The name is pasted in unquoted and
    // has to be a plain identifier.
    return "for (let i = 0; i < 1000 && window." + name + ".length < " + std::to_string(count) +
           "; ++i) await new Promise((r) => setTimeout(r, 10)); return window." + name + ";";
  }

  // Members are destroyed in reverse order: server_ goes before the directory and the bus it was
  // started with.
  test::SessionBus bus_;
  test::TempDir out_;
  std::unique_ptr<test::TestProcess> server_;
  std::size_t taken_ = 0;
};

TEST_F(NotificationPageTest, ANotificationIsShownAndItsActionReachesThePage) {
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(next_load("main"));
    // Both listeners are in place before show(), so no event can be missed. The arrays hang on
    // window because local variables would be gone by the next script.
    auto shown = page(app, **main, R"(
      const n = window.__QUORVEL_BRIDGE__.notification;
      window.actions = [];
      window.closes = [];
      await n.registerActionTypes([{ id: 'build', actions: [{ id: 'open', title: 'Open' }, { id: 'later', title: 'Later' }] }]);
      await n.onAction((a) => window.actions.push(a));
      await n.onClose((c) => window.closes.push(c));
      const id = await n.show({ title: 'Build done', body: 'All green', icon: 'dialog-information', actionTypeId: 'build' });
      return { granted: await n.isPermissionGranted(), permission: await n.requestPermission(), id,
               active: await n.active(), pending: await n.pending() };
    )");
    auto notify = next_call("Notify");
    ASSERT_TRUE(notify);
    EXPECT_EQ((*notify)["app_name"], "Quorvel Go");
    EXPECT_EQ((*notify)["summary"], "Build done");
    EXPECT_EQ((*notify)["body"], "All green");
    EXPECT_EQ((*notify)["icon"], "dialog-information");
    // The action list is flat on the wire, key then title, so two actions become four strings.
    EXPECT_EQ((*notify)["actions"], json::parse(R"(["open","Open","later","Later"])"));
    const std::uint32_t server_id = (*notify)["id"];
    EXPECT_EQ(shown["granted"], true);
    EXPECT_EQ(shown["permission"], "granted");
    EXPECT_EQ(shown["id"], server_id);
    EXPECT_EQ(shown["pending"], json::array());
    EXPECT_EQ(shown["active"], json::parse(R"([{"title":"Build done","body":"All green","icon":"dialog-information",
      "actionTypeId":"build","id":)" + std::to_string(server_id) + "}]"));

    // Another program's notification is clicked first: nothing reaches the
    // page. Then the user clicks ours.
    click(server_id + 100, "open");
    click(server_id, "open");
    auto actions = page(app, **main, wait_for("actions", 1));
    ASSERT_EQ(actions.size(), 1u) << actions;
    EXPECT_EQ(actions[0]["actionId"], "open");
    EXPECT_EQ(actions[0]["id"], server_id);
    EXPECT_EQ(actions[0]["notification"]["title"], "Build done");
    auto closes = page(app, **main, wait_for("closes", 1));
    EXPECT_EQ(closes, json::parse(R"([{"id":)" + std::to_string(server_id) + R"(,"reason":2}])"));
    EXPECT_EQ(page(app, **main, "return await window.__QUORVEL_BRIDGE__.notification.active();"), json::array());

    // A notification with an id of the page's own, closed by the page.
    auto own = page(app, **main, R"(
      const n = window.__QUORVEL_BRIDGE__.notification;
      await n.sendNotification({ id: 7, title: 'Plain', silent: true });
      const active = (await n.active()).map((x) => x.id);
      await n.removeActive([7]);
      return active;
    )");
    EXPECT_EQ(own, json::parse("[7]"));
    // Skips the InvokeAction lines that the two clicks left in the output.
    auto plain = next_call("Notify");
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["actions"], json::array());
    EXPECT_EQ((*plain)["silent"], true);
    auto closed = next_call("CloseNotification");
    ASSERT_TRUE(closed);
    // The page closed its own id 7, but the server has to be told the id it gave out itself. The
    // close event below must translate back to 7.
    EXPECT_EQ((*closed)["id"], (*plain)["id"]);
    closes = page(app, **main, wait_for("closes", 2));
    // The array still holds the click's entry, so this close is the second one; reason 3 marks a
    // close by request.
    EXPECT_EQ(closes[1], json::parse(R"({"id":7,"reason":3})"));
  });
}

TEST_F(NotificationPageTest, ChannelsActionTypesAndBadInput) {
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(next_load("main"));
    // attempt() turns a rejection into an "error: " text under its name, so one refused call does
    // not stop the ones after it.
    auto answers = page(app, **main, R"(
      const n = window.__QUORVEL_BRIDGE__.notification;
      const out = {};
      const attempt = async (name, fn) => { try { out[name] = await fn(); } catch (e) { out[name] = 'error: ' + e; } };
      await n.createChannel({ id: 'builds', name: 'Builds', importance: 3 });
      await n.createChannel({ id: 'chat', name: 'Chat' });
      await n.removeChannel('chat');
      out.channels = await n.channels();
      out.state = await n.permissionState();
      await attempt('noTitle', () => n.sendNotification({ body: 'x' }));
      await attempt('unknownType', () => n.sendNotification({ title: 'x', actionTypeId: 'nope' }));
      await attempt('badTypes', () => n.registerActionTypes([{ actions: [] }]));
      await attempt('badChannel', () => n.createChannel({ id: 'x' }));
      await attempt('cancel', () => n.cancel([1, 2]));
      return out;
    )");
    EXPECT_EQ(answers["channels"], json::parse(R"([{"id":"builds","name":"Builds","importance":3}])"));
    EXPECT_EQ(answers["state"], "granted");
    EXPECT_EQ(answers["noTitle"], "error: a notification needs a title text");
    EXPECT_EQ(answers["unknownType"], "error: no action type with the id nope");
    EXPECT_EQ(answers["badTypes"], "error: every action type needs an id text");
    EXPECT_EQ(answers["badChannel"], "error: a channel needs an id and a name");
    // Null means the call resolved without a value; a rejection would have left a text here.
    EXPECT_EQ(answers["cancel"], nullptr);
    // None of the refused calls reached the server.
    EXPECT_TRUE(lines().size() == 1u) << server_->stdout_text();

    // With the server gone, showing fails with a clear error.
    server_.reset();
    auto gone = page(app, **main, R"(
      try { await window.__QUORVEL_BRIDGE__.notification.sendNotification('Anyone?'); return 'shown'; }
      catch (e) { return e; }
    )");
    // The type is checked first because get<std::string>() throws on anything but a string. The
    // answer 'shown' would fail the prefix check.
    EXPECT_TRUE(gone.is_string() && gone.get<std::string>().starts_with("the notification could not be shown: "))
        << gone;
  });
}

}  // namespace
}  // namespace qv
