// A stand-in for the desktop's notification server, for tests: it owns
// org.freedesktop.Notifications on the session bus it is given, answers
// Notify with increasing ids and CloseNotification with the closed signal,
// and prints every call it receives as one JSON line. Its own interface
// org.quorvel.StandIn lets a test play the user: InvokeAction(id, key)
// sends ActionInvoked and then NotificationClosed (reason 2, dismissed), as
// servers do when a notification is clicked.

#include <gio/gio.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// Runs a GLib main loop that answers notification calls on the session bus and logs them to stdout
// for a test to read. main() asks for the bus name; once the bus is reached, both interfaces are
// registered at this one path, and once the name is owned, the ready line goes out. From then on
// on_call() handles the methods of both interfaces, telling them apart by name alone. Everything
// runs on the loop's thread, so the id counter needs no lock.
constexpr const char* kPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against these signatures before on_call() runs, which is why the
// handler unpacks arguments without testing their types. A changed signature needs the matching
// format string changed too.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.quorvel.StandIn">
    <method name="InvokeAction"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// Starts at 1 because 0 in a Notify call means that nothing is replaced.
guint32 g_next_id = 1;
// Global because the name-lost callback must be a plain function pointer and cannot capture it.
GMainLoop* g_loop = nullptr;

// Redirected stdout is buffered in blocks, so without the flush a waiting test would not see the
// line. dump() escapes newlines, which keeps each record on one line.
void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// The null destination broadcasts the signal to every subscriber. A floating args tuple is
// consumed here.
void emit(GDBusConnection* connection, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(connection, nullptr, kPath, "org.freedesktop.Notifications", signal, args, nullptr);
}

void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings are borrowed from parameters and must not be freed; the action iterator and
    // the hints are owned and released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    nlohmann::json list = nlohmann::json::array();
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) list.push_back(action);
    g_variant_iter_free(actions);
    gboolean silent = FALSE;
    // Leaves silent at FALSE when the hint is absent or not a boolean.
    g_variant_lookup(hints, "suppress-sound", "b", &silent);
    g_variant_unref(hints);
    // A replacement keeps its id and does not advance the counter: two new notifications get 1 and
    // 2, and one replacing 1 stays 1.
    const guint32 id = replaces != 0 ? replaces : g_next_id++;
    print({{"call", "Notify"}, {"id", id}, {"app_name", app}, {"replaces_id", replaces}, {"icon", icon},
           {"summary", summary}, {"body", body}, {"actions", list}, {"silent", silent != FALSE}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    print({{"call", "CloseNotification"}, {"id", id}});
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Sent after the reply, with reason 3 for a close by request. The id is not checked against
    // those given out.
    emit(connection, "NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "quorvel", "1.0", "1.2"));
  } else if (name == "InvokeAction") {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    print({{"call", "InvokeAction"}, {"id", id}, {"key", key}});
    // Both signals go out before the reply, so a caller that waits for the reply knows they were
    // sent. Any id is accepted, which lets a test play a click on another program's notification.
    emit(connection, "ActionInvoked", g_variant_new("(us)", id, key));
    emit(connection, "NotificationClosed", g_variant_new("(uu)", id, 2u));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static, so the lambda below can use it without a capture. The property handlers are null
  // because neither interface declares properties.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, gpointer data) {
        // Runs before the name is requested, so no client can find the name without the objects
        // behind it. The interface array ends with a null entry.
        auto* info = static_cast<GDBusNodeInfo*>(data);
        for (int i = 0; info->interfaces[i] != nullptr; ++i)
          g_dbus_connection_register_object(connection, kPath, info->interfaces[i], &vtable, nullptr, nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) { print({{"ready", true}}); },
      // Without the name (or the bus) there is nothing left to stand in for.
      [](GDBusConnection*, const gchar*, gpointer) {
        print({{"lost", true}});
        g_main_loop_quit(g_loop);
      },
      node, nullptr);
  g_main_loop_run(g_loop);
  // Reached only after the name was lost or never gained, hence the failure status.
  return 1;
}
