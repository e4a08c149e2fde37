// Tray icons through the StatusNotifierItem D-Bus protocol. All icons of the
// process share one connection to the session bus, opened when the first
// icon is made and closed when the last one goes: a connection per icon
// would cost a descriptor each, and GLib aborts the process when it cannot
// get one. Each icon owns the name "org.kde.StatusNotifierItem-<pid>-<n>".
// One icon at a time serves the item at /StatusNotifierItem and its menu
// (com.canonical.dbusmenu) at /MenuBar and registers with the desktop's
// org.kde.StatusNotifierWatcher by its name, the protocol's plain form; the
// others, which cannot share those paths on the one connection, serve at
// /StatusNotifierItem/<n> and /MenuBar/<n> and register by their item's
// path, the form watchers read as "this sender, that path". Menu items are
// numbered by their resource ids; 0 is the root.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "framework/gtk/gtk_window.hpp"
#include "framework/tray.hpp"
#include "platform/descriptors.hpp"

namespace qv::framework {
namespace {

// Publishes tray icons on the session bus and turns the desktop's calls on them into application
// events. make_tray_icon() builds an icon, and its start() joins the shared connection, exports
// the item and menu objects and asks for a bus name. After that a setter stores the new value and
// emits a signal, and the desktop reads the value back through the property and method handlers.
// Clicks arrive through item_call() and menu_call() and leave as application events. Registering
// with the watcher depends on events that may come in either order, so each of them tries it
// again. stop() undoes start(), and the last icon to let go closes the connection.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Bounds the recursion of layout() and find(). Both count the entry they start from as depth 0 and
// still reach depth 32, so from the root an entry that is sent out can also be found again by its
// id.
constexpr int kMaxDepth = 32;
// More icons than any desktop shows; the bound keeps a page that makes icons
// in a loop from filling the bus with names.
constexpr std::size_t kMaxTrayIcons = 128;
// GDBus checks incoming calls and property reads against this text before it runs a handler, so a
// name handled in item_property() or item_call() can be reached only when it is declared here too.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The argument types here must agree with the format strings in menu_call(): GetLayout's "i", "i",
// "as", for instance, are unpacked there as "(ii@as)". Change both together.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

GDBusNodeInfo* node_info(const char* xml) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  return info;  // constant text that parses; kept for the process's life
}

// Parsed once, on the first call, and shared by all icons. The parsed node is never released,
// because the interface it holds must outlast each object registered with it.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* info = node_info(kItemXml);
  return info->interfaces[0];
}

GDBusInterfaceInfo* menu_interface() {
  static GDBusNodeInfo* info = node_info(kMenuXml);
  return info->interfaces[0];
}

// The image as the protocol's pixmap list: ARGB32 in network byte order.
GVariant* pixmaps(const std::shared_ptr<Image>& icon) {
  // Without an icon the result is an empty list of the same type, which the ToolTip property
  // relies on when it passes null. The returned variant is floating, so whatever container or
  // reply takes it becomes its owner.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    const auto& rgba = icon->rgba();
    std::vector<std::uint8_t> argb(rgba.size());
    // Moves alpha from the end of each pixel to its front: the bytes 10 20 30 FF become FF 10 20
    // 30. Working on single bytes makes the result the same on any host byte order. The bound i +
    // 3 keeps the reads inside the buffer if its length is not a multiple of four.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    // The bytes are copied into the variant, so the local vector may go out of scope.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width()), static_cast<gint32>(icon->height()),
                          bytes);
  }
  return g_variant_builder_end(&list);
}

// The image as PNG bytes, the form dbusmenu's "icon-data" takes.
GVariant* png_bytes(const Image& icon) {
  GdkPixbuf* pixbuf = rgba_pixbuf(icon.rgba(), icon.width(), icon.height());
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // If encoding fails the result is an empty byte array rather than null, so the caller can put it
  // into the properties without a check. The variant copies the bytes, which is why the buffer can
  // be freed right after.
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, saved ? buffer : "", saved ? size : 0, 1);
  g_free(buffer);
  return value;
}

// "CmdOrCtrl+Shift+Q" as dbusmenu's shortcut: [["Control", "Shift", "Q"]].
GVariant* shortcut(const std::string& accelerator) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  std::size_t start = 0;
  // Cuts the text at each plus sign. For "CmdOrCtrl+Shift+Q" the parts start at 0, 10 and 16, and
  // the third finds no further plus and ends the loop. A start equal to the length is still valid
  // for substr() and gives an empty part, as happens with empty text or a trailing plus.
  while (start <= accelerator.size()) {
    const auto plus = accelerator.find('+', start);
    std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl") part = "Control";
    if (part == "Cmd" || part == "Command") part = "Super";
    // Empty parts are dropped, so no empty key name reaches the desktop.
    if (!part.empty()) g_variant_builder_add(&keys, "s", part.c_str());
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // The protocol takes a list of key combinations; an accelerator is one combination, so the outer
  // list has a single element.
  GVariantBuilder outer;
  g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
  return g_variant_builder_end(&outer);
}

// Builds the full property set of one entry, shared by GetLayout, GetGroupProperties and
// GetProperty so that the three agree. The result is floating: a caller that does not hand it on
// to a container must sink and release it.
GVariant* properties(const MenuEntry& entry) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // A separator has only its type; text, state and icon of the entry are not sent.
  if (entry.kind == MenuKind::Separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&props);
  }
  g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.text.c_str()));
  g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
  g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  if (entry.kind == MenuKind::Check) {
    g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    // The state is sent as a number, 1 for checked and 0 for unchecked. menu_event() flips the
    // entry's flag, and the desktop sees the new number when it reads the layout again.
    g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(entry.checked ? 1 : 0));
  }
  if (entry.kind == MenuKind::Submenu)
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  if (entry.accelerator) g_variant_builder_add(&props, "{sv}", "shortcut", shortcut(*entry.accelerator));
  if (entry.icon) g_variant_builder_add(&props, "{sv}", "icon-data", png_bytes(*entry.icon));
  return g_variant_builder_end(&props);
}

// Builds the node for an entry and, recursively, for what it holds. The id is passed in rather
// than taken from the entry because the top menu must answer as 0, whatever its own resource id
// is.
GVariant* layout(const MenuEntry& entry, std::int32_t id, int depth, int limit) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // A negative limit means the whole tree, down to kMaxDepth. Limit 0 gives the entry alone. With
  // limit 1 the entry at depth 0 lists its children, and those, at depth 1, come out with empty
  // child lists.
  if (entry.holds_items() && depth < kMaxDepth && (limit < 0 || depth < limit)) {
    for (const auto& child : entry.items)
      g_variant_builder_add(&children, "v",
                            layout(*child, static_cast<std::int32_t>(child->rid), depth + 1, limit));
  }
  GVariant* props = nullptr;
  // The root is never drawn as an item itself, so it only says that it has children.
  if (id == 0) {
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    props = g_variant_builder_end(&root);
  } else {
    props = properties(entry);
  }
  return g_variant_new("(i@a{sv}@av)", id, props, g_variant_builder_end(&children));
}

// Searches depth first and returns the first match, or null for a null menu or an unknown id. The
// ids are compared after the same narrowing to 32 bits that layout() applies when it sends them.
// The shared pointer keeps the entry alive for the caller even if the menu is replaced meanwhile.
std::shared_ptr<MenuEntry> find(const std::shared_ptr<MenuEntry>& menu, std::int32_t id, int depth = 0) {
  if (!menu || depth > kMaxDepth) return nullptr;
  if (static_cast<std::int32_t>(menu->rid) == id) return menu;
  for (const auto& child : menu->items)
    if (auto found = find(child, id, depth + 1)) return found;
  return nullptr;
}

class SniTrayIcon;

// The session-bus connection that the tray icons share, with the one watch
// on the desktop's watcher that tells them when to register. Used on the
// main thread only, like the icons.
class TrayBus {
 public:
  // The open connection, opened now when there is none (or the last one was
  // closed by the bus).
  static std::expected<std::shared_ptr<TrayBus>, std::string> get() {
    if (auto bus = current().lock(); bus && !g_dbus_connection_is_closed(bus->connection_)) return bus;
    if (!platform::descriptors_free(platform::kDescriptorsToOpenBus))
      return std::unexpected(std::string("failed to reach the session bus for the tray icon: ") + std::strerror(EMFILE));
    // no
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    // The address is looked up and a private connection is opened on it, instead of taking GLib's
    // shared one, because ~TrayBus() closes the connection and must not take it away from other
    // users in the process.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!connection) {
      std::string why = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      return std::unexpected("failed to reach the session bus for the tray icon: " + why);
    }
    // The icons live as long as the application; its end is not ours to
    // take when the bus goes.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // From here the object owns the connection's reference and releases it in its destructor.
    auto bus = std::shared_ptr<TrayBus>(new TrayBus(connection));
    bus->watch_watcher();
    // Only a weak reference is kept, so the icons alone decide how long the connection lives. When
    // a closed connection is replaced here, icons made earlier keep the old object through their
    // own pointers, and the new one starts with its plain paths free.
    current() = bus;
    return bus;
  }

  // The watch ends first because its callbacks hold a raw pointer to this object.
  ~TrayBus() {
    if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
    // Closing the connection takes every name and object of it off the bus;
    // the watcher sees the names go and drops the items.
    g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    g_object_unref(connection_);
  }

  GDBusConnection* connection() const { return connection_; }
  bool watcher_present() const { return watcher_present_; }

  // The plain paths go to the first icon that asks while no other has them.
  bool take_plain_paths() { return !std::exchange(plain_paths_taken_, true); }
  // The paths go to the next icon that is started on this connection. Icons already running keep
  // their numbered paths, since a watcher knows them by those.
  void give_back_plain_paths() { plain_paths_taken_ = false; }

  void add(SniTrayIcon* icon) { icons_.push_back(icon); }
  void remove(SniTrayIcon* icon) { std::erase(icons_, icon); }

 private:
  explicit TrayBus(GDBusConnection* connection) : connection_(connection) {}

  // Holds the latest connection in a function-local static. Once the last icon has let go the
  // pointer is expired, and get() opens a new connection.
  static std::weak_ptr<TrayBus>& current() {
    static std::weak_ptr<TrayBus> bus;
    return bus;
  }

  void watch_watcher();

  GDBusConnection* connection_;
  guint watcher_watch_ = 0;
  bool watcher_present_ = false;
  bool plain_paths_taken_ = false;
  // Not owned. An icon adds itself in start() and removes itself in stop() before it gives up its
  // share of the bus, so no pointer here outlives its icon.
  std::vector<SniTrayIcon*> icons_;
};

// Icons alive in the process, on every connection.
std::size_t live_icons = 0;
// Never goes back, so bus names and numbered paths are not reused within the process, even after
// an icon is gone or the connection was replaced. If the first icon has the plain paths, the
// second serves at /StatusNotifierItem/2.
std::uint64_t item_counter = 1;

// One tray icon, from start() to stop(). Setters may be called at any time: they store the value,
// and the signal goes out only while the icon has a connection. It must be owned by a shared
// pointer before start(), which calls shared_from_this().
class SniTrayIcon final : public TrayIcon, public std::enable_shared_from_this<SniTrayIcon> {
 public:
  SniTrayIcon(const AppHandle& app, std::string id) : TrayIcon(std::move(id)), app_(app.weak_core()) {}
  ~SniTrayIcon() override { stop(); }

  std::expected<void, std::string> start();

  // The value is stored before the signal goes out, because NewIcon carries no image: the desktop
  // answers it by reading IconPixmap, which is built from icon_.
  void set_icon(std::shared_ptr<Image> icon) override {
    icon_ = std::move(icon);
    signal_item("NewIcon", nullptr);
  }
  void set_menu(std::shared_ptr<MenuEntry> menu) override {
    menu_ = std::move(menu);
    menu_changed();
  }
  void set_tooltip(std::string tooltip) override {
    tooltip_ = std::move(tooltip);
    signal_item("NewToolTip", nullptr);
  }
  void set_title(std::string title) override {
    title_ = std::move(title);
    signal_item("NewTitle", nullptr);
  }
  // Hiding only changes the reported status to "Passive"; the item stays registered and keeps its
  // name, so showing it again needs no new registration.
  void set_visible(bool visible) override {
    visible_ = visible;
    signal_item("NewStatus", g_variant_new("(s)", status()));
  }
  void set_menu_on_left_click(bool on) override { menu_on_left_click_ = on; }
  // The destructor calls stop() again later, which then finds nothing left to release.
  void on_close() override { stop(); }

  void register_with_watcher();

 private:
  const char* status() const { return visible_ ? "Active" : "Passive"; }
  void stop();
  // Null before start() has joined the bus and after stop(), which is how the signal helpers know
  // to stay silent.
  GDBusConnection* connection() const { return bus_ ? bus_->connection() : nullptr; }
  // Takes over the floating args. Emitting consumes them; without a connection they are sunk and
  // released here, since otherwise they would leak.
  void signal_item(const char* name, GVariant* args) {
    if (connection())
      g_dbus_connection_emit_signal(connection(), nullptr, item_path_.c_str(), "org.kde.StatusNotifierItem", name,
                                    args, nullptr);
    else if (args)
      g_variant_unref(g_variant_ref_sink(args));
  }
  // Reports the whole tree as changed, with 0 as the parent, so the desktop fetches the layout
  // again. The revision starts at 1, so the first change announces 2, and GetLayout then answers
  // with the same number.
  void menu_changed() {
    if (connection())
      g_dbus_connection_emit_signal(connection(), nullptr, menu_path_.c_str(), "com.canonical.dbusmenu",
                                    "LayoutUpdated", g_variant_new("(ui)", ++revision_, 0), nullptr);
  }
  void clicked(const char* button, gint x, gint y);

  GVariant* item_property(const gchar* name);
  GVariant* menu_property(const gchar* name);
  void item_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void menu_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void menu_event(std::int32_t id, const gchar* event);

  static const GDBusInterfaceVTable kItemTable;
  static const GDBusInterfaceVTable kMenuTable;

  // Weak, so that an icon does not keep the application core alive; each click locks it and is
  // dropped when the core is gone.
  std::weak_ptr<AppCore> app_;
  std::shared_ptr<TrayBus> bus_;
  std::string bus_name_;
  std::string item_path_;
  std::string menu_path_;
  // Whether this icon serves at the protocol's plain paths and registers by
  // its name; otherwise it registers by its item's path.
  bool plain_paths_ = false;
  // Tells whether this icon is included in live_icons. stop() also runs for an icon whose start()
  // failed, and without this flag it would lower the unsigned count for an icon that was never
  // added.
  bool counted_ = false;
  // For this and the handles below, 0 means that nothing is held. stop() zeroes each one as it
  // releases it, so a second call skips it.
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint name_owner_ = 0;
  bool name_acquired_ = false;
  std::uint64_t menu_listener_ = 0;
  std::uint32_t revision_ = 1;

  std::shared_ptr<Image> icon_;
  std::shared_ptr<MenuEntry> menu_;
  std::string title_;
  std::string tooltip_;
  bool visible_ = true;
  bool menu_on_left_click_ = true;
};

// The D-Bus callbacks get a pointer to the icon; the icon unregisters every
// one of them before it goes.
const GDBusInterfaceVTable SniTrayIcon::kItemTable = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
       GDBusMethodInvocation* invocation, gpointer self) {
      static_cast<SniTrayIcon*>(self)->item_call(method, parameters, invocation);
    },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer self) {
      return static_cast<SniTrayIcon*>(self)->item_property(name);
    },
    nullptr,
    {}};

const GDBusInterfaceVTable SniTrayIcon::kMenuTable = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
       GDBusMethodInvocation* invocation, gpointer self) {
      static_cast<SniTrayIcon*>(self)->menu_call(method, parameters, invocation);
    },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer self) {
      return static_cast<SniTrayIcon*>(self)->menu_property(name);
    },
    nullptr,
    {}};

// The watcher's appearance is reported through the main loop, not during this call. On a new
// connection the first icon's start() therefore finds no watcher yet, and its registration follows
// from the callback.
void TrayBus::watch_watcher() {
  watcher_watch_ = g_bus_watch_name_on_connection(
      connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* bus = static_cast<TrayBus*>(self);
        bus->watcher_present_ = true;
        // A copy: registering never adds or removes icons, but stays safe
        // if it ever did.
        const auto icons = bus->icons_;
        // This also runs when the desktop's watcher restarts. The new one knows none of the items,
        // so all icons of the connection register again.
        for (auto* icon : icons) icon->register_with_watcher();
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayBus*>(self)->watcher_present_ = false; },
      this, nullptr);
}

// Both steps that can return an error come before the icon is counted or takes any paths, so a
// failed start leaves nothing to undo. The objects are registered before the name is requested, so
// that whoever sees the name finds the item behind it.
std::expected<void, std::string> SniTrayIcon::start() {
  // The count covers icons on every connection, so replacing a closed connection does not lift the
  // limit. With 127 alive one more can start; with 128 the call fails.
  if (live_icons >= kMaxTrayIcons)
    return std::unexpected("too many tray icons: at most " + std::to_string(kMaxTrayIcons) + " can exist at once");
  auto bus = TrayBus::get();
  if (!bus) return std::unexpected(bus.error());
  bus_ = std::move(*bus);
  ++live_icons;
  counted_ = true;
  const std::uint64_t n = item_counter++;
  plain_paths_ = bus_->take_plain_paths();
  item_path_ = plain_paths_ ? kItemPath : std::string(kItemPath) + "/" + std::to_string(n);
  menu_path_ = plain_paths_ ? kMenuPath : std::string(kMenuPath) + "/" + std::to_string(n);
  item_object_ = g_dbus_connection_register_object(connection(), item_path_.c_str(), item_interface(), &kItemTable,
                                                   this, nullptr, nullptr);
  menu_object_ = g_dbus_connection_register_object(connection(), menu_path_.c_str(), menu_interface(), &kMenuTable,
                                                   this, nullptr, nullptr);
  bus_->add(this);
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  // The name is granted later, through the main loop. An icon at the plain paths registers from
  // this callback, because the watcher has to find it by that name.
  name_owner_ = g_bus_own_name_on_connection(
      connection(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* icon = static_cast<SniTrayIcon*>(self);
        icon->name_acquired_ = true;
        icon->register_with_watcher();
      },
      nullptr, this, nullptr);
  // An icon that registers by path needs no name of its own to be found.
  register_with_watcher();
  // The listener gets a weak pointer: a strong one would keep the icon alive through its own
  // listener, and the destructor that removes the listener would not run.
  std::weak_ptr<SniTrayIcon> weak = shared_from_this();
  menu_listener_ = on_menus_changed([weak] {
    if (auto self = weak.lock()) self->menu_changed();
  });
  return {};
}

// Releases what start() took and may run any number of times. The status signal needs the item's
// object and connection, so it goes out before they are given up. Every callback registered with a
// raw pointer to the icon is withdrawn before the bus is let go.
void SniTrayIcon::stop() {
  if (menu_listener_) remove_menus_changed_listener(menu_listener_), menu_listener_ = 0;
  if (counted_) --live_icons, counted_ = false;
  if (!bus_) return;
  // A watcher keeps an item registered by path until its connection goes,
  // which here is when the last icon goes: until then its hosts are told
  // that the item is no longer shown.
  if (!plain_paths_ && visible_) {
    visible_ = false;
    signal_item("NewStatus", g_variant_new("(s)", status()));
  }
  if (name_owner_) g_bus_unown_name(name_owner_), name_owner_ = 0;
  if (item_object_) g_dbus_connection_unregister_object(connection(), item_object_), item_object_ = 0;
  if (menu_object_) g_dbus_connection_unregister_object(connection(), menu_object_), menu_object_ = 0;
  if (plain_paths_) bus_->give_back_plain_paths();
  bus_->remove(this);
  // The last icon's going closes the connection.
  bus_.reset();
}

// Tried from three places: the end of start(), the name's arrival and the watcher's appearance.
// Whichever completes the conditions sends the call, and the earlier tries return without effect.
// The reply is not waited for.
void SniTrayIcon::register_with_watcher() {
  if (!bus_ || !bus_->watcher_present()) return;
  if (plain_paths_ && !name_acquired_) return;
  // The watcher gets either a name such as "org.kde.StatusNotifierItem-4242-1" or a path such as
  // "/StatusNotifierItem/2"; the leading slash tells the two forms apart.
  const std::string& service = plain_paths_ ? bus_name_ : item_path_;
  g_dbus_connection_call(connection(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void SniTrayIcon::clicked(const char* button, gint x, gint y) {
  auto core = app_.lock();
  if (!core) return;
  AppHandle(core).emit(kTrayIconEvent, nlohmann::json{{"id", id()},
                                           {"type", "Click"},
                                           {"button", button},
                                           {"position", {{"x", x}, {"y", y}}}});
}

GVariant* SniTrayIcon::item_property(const gchar* name) {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(id().c_str());
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string(status());
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string("");
  if (n == "IconPixmap") return pixmaps(icon_);
  // The tooltip text fills the title slot of the protocol's structure; the icon name, image list
  // and longer description stay empty.
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), tooltip_.c_str(), "");
  // True asks the desktop to open the menu on a left click. It needs a menu as well as the
  // setting, so an icon without a menu still asks for Activate and reports its clicks.
  if (n == "ItemIsMenu") return g_variant_new_boolean(menu_ && menu_on_left_click_);
  // D-Bus does not accept empty text as an object path, so "/" stands for having no menu.
  if (n == "Menu") return g_variant_new_object_path(menu_ ? menu_path_.c_str() : "/");
  return nullptr;
}

// Scroll is accepted without effect. Every method here returns nothing, so one empty reply serves
// them all; without it the caller would wait until its timeout.
void SniTrayIcon::item_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  gint x = 0, y = 0;
  if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
    g_variant_get(parameters, "(ii)", &x, &y);
    clicked(m == "Activate" ? "Left" : m == "SecondaryActivate" ? "Middle" : "Right", x, y);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* SniTrayIcon::menu_property(const gchar* name) {
  const std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Acts only on "clicked" and ignores the other event kinds. An id may be stale because the menu
// can change while it is open on the desktop, so an unknown entry is dropped quietly, as are the
// root, disabled entries, separators and submenus.
void SniTrayIcon::menu_event(std::int32_t id, const gchar* event) {
  if (std::string_view(event) != "clicked") return;
  auto entry = find(menu_, id);
  if (!entry || entry == menu_ || !entry->enabled || entry->kind == MenuKind::Separator ||
      entry->kind == MenuKind::Submenu)
    return;
  if (entry->kind == MenuKind::Check) {
    // Flipped before the click is emitted, so the entry passed on already holds its new state.
    entry->checked = !entry->checked;
    menu_changed();
  }
  if (auto core = app_.lock()) emit_menu_click(AppHandle(core), *entry);
}

// Each branch answers the invocation exactly once, and the reply also ends this function's hold on
// it. The formats used for unpacking can count on the argument types, because GDBus refuses calls
// that do not match kMenuXml.
void SniTrayIcon::menu_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  if (m == "GetLayout") {
    gint parent = 0, depth = -1;
    // The list of wanted property names is skipped here and in GetGroupProperties; the reply
    // carries all properties an entry has.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    // The root has to be taken directly, because find() compares resource ids and 0 is only the
    // root's number on the bus.
    std::shared_ptr<MenuEntry> root = parent == 0 ? menu_ : find(menu_, parent);
    GVariant* tree = nullptr;
    if (root) {
      tree = layout(*root, parent, 0, depth);
    } else {
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE("av"));
      // With no menu set, or an unknown parent, the caller gets a node without properties or
      // children instead of an error.
      tree = g_variant_new("(i@a{sv}@av)", parent, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                           g_variant_builder_end(&empty));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, tree));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Unknown ids are left out of the reply, so it can hold fewer entries than were asked for.
      // The root is left out too, since properties() describes an entry as a visible item.
      if (auto entry = find(menu_, id); entry && id != 0)
        g_variant_builder_add(&out, "(i@a{sv})", id, properties(*entry));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    gint id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    auto entry = find(menu_, id);
    GVariant* props = entry ? properties(*entry) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    // The looked-up value has its own reference, so the set can go at once. It is still floating
    // and nothing has taken it, hence the sink before the release.
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // The reply took a reference of its own; this drops the one from the lookup.
    g_variant_unref(value);
  } else if (m == "Event") {
    gint id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // Answer before the page hears of it: the click is done as far as the
    // desktop is concerned.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    menu_event(id, event);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    gint id = 0;
    const gchar* event = nullptr;
    // The events are copied out in order so that the whole group can be answered before the first
    // one is acted on, as for a single Event.
    std::vector<std::pair<gint, std::string>> queued;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) queued.emplace_back(id, event);
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (const auto& [i, e] : queued) menu_event(i, e.c_str());
  } else if (m == "AboutToShow") {
    // No update is ever needed at this point: changes are announced by LayoutUpdated when they
    // happen, not when a menu is about to open.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace

// Construction and start are separate steps because start() needs the shared pointer to exist. If
// it fails, the icon is destroyed on return, and stop() finds no count, handles or bus to release.
std::expected<std::shared_ptr<TrayIcon>, std::string> make_tray_icon(const AppHandle& app, std::string id) {
  auto icon = std::make_shared<SniTrayIcon>(app, std::move(id));
  if (auto started = icon->start(); !started) return std::unexpected(started.error());
  return icon;
}

}  // namespace qv::framework
