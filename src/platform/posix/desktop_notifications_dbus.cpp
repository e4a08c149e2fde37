// The freedesktop.org notification server over GIO's D-Bus client.

#include <gio/gio.h>

#include "platform/desktop_notifications.hpp"
#include "util/text.hpp"

namespace qv::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// D-Bus strings must be valid UTF-8.
std::string text(const std::string& value) { return util::utf8_lossy(value); }

// Takes over the error and frees it, so the caller must not use it afterwards; null gives a fixed
// text.
std::string error_text(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

// Connects to the session bus on the first request and shares that connection among later ones.
// Callbacks handed to GIO hold only weak references, so a pending connect or a subscription never
// keeps the service alive. GIO delivers results and signals through the main context of the thread
// that made the call, so that loop must run for them to arrive.
class DbusNotifications final : public NotificationService, public std::enable_shared_from_this<DbusNotifications> {
 public:
  explicit DbusNotifications(Listeners listeners) : listeners_(std::move(listeners)) {}

  ~DbusNotifications() override { drop_connection(); }

  void notify(NotificationRequest request, Shown done) override {
    with_connection([request = std::move(request), done = std::move(done)](
                        std::expected<GDBusConnection*, std::string> connection) mutable {
      if (!connection) return done(std::unexpected(connection.error()));
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      // The protocol wants one flat list in which key and label alternate: an action "open"
      // labelled "Open file" adds "open", then "Open file".
      for (const auto& [key, label] : request.actions) {
        g_variant_builder_add(&actions, "s", text(key).c_str());
        g_variant_builder_add(&actions, "s", text(label).c_str());
      }
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      if (request.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
      // The values follow the signature in order. The final -1 leaves the expiry time to the
      // notification server. The text() temporaries live until the call returns, by which time the
      // strings are copied; both builders are used up here.
      GVariant* args = g_variant_new("(susssasa{sv}i)", text(request.app_name).c_str(), request.replaces_id,
                                     text(request.icon).c_str(), text(request.title).c_str(),
                                     text(request.body).c_str(), &actions, &hints, -1);
      // Takes over the floating `args`. A reply of another type than "(u)" arrives as an error, so
      // the callback can unpack it unchecked. The -1 here is D-Bus's default reply timeout.
      g_dbus_connection_call(
          *connection, kName, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for the C callback, so it is freed on success and
            // failure alike. Nothing here touches the service, so an answer still reaches its
            // caller after the service is gone.
            std::unique_ptr<Shown> done(static_cast<Shown*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) return (*done)(std::unexpected(error_text(error)));
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            (*done)(id);
          },
          new Shown(std::move(done)));
    });
  }

  void close(std::uint32_t id, Done done) override {
    with_connection([id, done = std::move(done)](std::expected<GDBusConnection*, std::string> connection) mutable {
      if (!connection) return done(std::unexpected(connection.error()));
      g_dbus_connection_call(
          *connection, kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Same ownership as in notify: the callback frees its own copy of `done`. The reply
            // carries no value, so its arrival alone means success.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) return (*done)(std::unexpected(error_text(error)));
            g_variant_unref(reply);
            (*done)({});
          },
          new Done(std::move(done)));
    });
  }

 private:
  using Ready = std::function<void(std::expected<GDBusConnection*, std::string>)>;
  using Weak = std::weak_ptr<DbusNotifications>;

  // Hands `ready` an open connection, at once if there is one and otherwise when the connect ends.
  // A closed connection is dropped first, so the next request connects and subscribes again.
  void with_connection(Ready ready) {
    if (connection_ && g_dbus_connection_is_closed(connection_)) drop_connection();
    if (connection_) return ready(connection_);
    waiting_.push_back(std::move(ready));
    // A connect is already under way; its result will serve this caller too.
    if (connecting_) return;
    connecting_ = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GError* error = nullptr;
          GDBusConnection* connection = g_bus_get_finish(result, &error);
          auto self = weak->lock();
          // The service ended while the connect was running, so the reference or the error that
          // GIO handed over has to be released here.
          if (!self) {
            if (connection) g_object_unref(connection);
            if (error) g_error_free(error);
            return;
          }
          self->connected(connection, error);
        },
        new Weak(weak_from_this()));
  }

  // Ends the connect for everyone in the queue, in the order they asked. Exactly one of
  // `connection` and `error` is set; the connection's reference passes to connection_.
  void connected(GDBusConnection* connection, GError* error) {
    connecting_ = false;
    // The queue is emptied before any callback runs, because a callback may make a new request
    // that appends to waiting_. With connecting_ already false, such a request after a failure
    // starts a fresh connect.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    if (!connection) {
      const std::string message = "no session bus for desktop notifications: " + error_text(error);
      for (auto& ready : waiting) ready(std::unexpected(message));
      return;
    }
    connection_ = connection;
    // Any sender: the service's signals are told apart by id, and a
    // well-known sender name would miss a service that starts later.
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
      // Each subscription owns its own weak pointer, which GIO deletes through the last argument
      // once the subscription is removed.
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          connection_, nullptr, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifications::on_signal,
          new Weak(weak_from_this()), [](gpointer data) { delete static_cast<Weak*>(data); }));
    }
    for (auto& ready : waiting) ready(connection_);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    // The lock keeps the service alive while a listener runs, even if that listener drops the last
    // outside reference.
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return;
    const std::string name = signal;
    // Since any sender is accepted, the shape of the parameters is checked before they are
    // unpacked.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* key = nullptr;
      // With "&s" the key points into `parameters`: it is not freed here and is valid only as long
      // as they are.
      g_variant_get(parameters, "(u&s)", &id, &key);
      if (self->listeners_.action_invoked) self->listeners_.action_invoked(id, key);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      if (self->listeners_.closed) self->listeners_.closed(id, reason);
    }
  }

  // Unsubscribes while the connection is still held, then gives up its reference. Doing nothing
  // without a connection lets the destructor call it in every state.
  void drop_connection() {
    if (!connection_) return;
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
    subscriptions_.clear();
    g_object_unref(connection_);
    connection_ = nullptr;
  }

  Listeners listeners_;
  GDBusConnection* connection_ = nullptr;
  bool connecting_ = false;
  // Requests that arrived while the connect was running.
  std::vector<Ready> waiting_;
  std::vector<guint> subscriptions_;
};

}  // namespace

// The service must be owned by a shared_ptr, since weak_from_this gives an empty pointer otherwise
// and the connect's result would be discarded.
std::shared_ptr<NotificationService> make_notification_service(NotificationService::Listeners listeners) {
  return std::make_shared<DbusNotifications>(std::move(listeners));
}

}  // namespace qv::platform
