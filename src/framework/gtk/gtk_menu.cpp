// Menus of the model (framework/menu.hpp) as GTK menus: context menus popped
// up in a window and a window's menu bar. GTK widgets are made afresh from
// the model each time a menu is shown, so the model stays the one truth.

#include <gtk/gtk.h>

#include <cctype>
#include <cmath>

#include "framework/accelerator.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/menu.hpp"

namespace qv::framework {
namespace {

// Popups and menu bars are filled from depth 0, so depths 0 to 32 get their items and a submenu at
// depth 33 stays empty. This ends the recursion even for a menu that contains itself.
constexpr int kMaxDepth = 32;
constexpr int kIconSide = 16;
constexpr const char* kPopupKey = "qv-popup-menu";
// The bar is stored under this key without a destroy function: its box owns it, and the pointer
// only serves to find the bar that the next call replaces.
constexpr const char* kMenuBarKey = "qv-menu-bar";

// "CmdOrCtrl+Shift+Q" -> "<Control><Shift>q", GTK's accelerator syntax.
std::optional<std::string> gtk_accelerator(const std::string& text) {
  // The parse_accelerator of this file is declared further down, so this call reaches the
  // framework's parser, whose result holds the modifiers and the key apart.
  const auto accel = parse_accelerator(text);
  if (!accel) return std::nullopt;
  std::string out;
  if (accel->control) out += "<Control>";
  if (accel->shift) out += "<Shift>";
  if (accel->alt) out += "<Alt>";
  if (accel->super) out += "<Super>";
  static const std::pair<std::string_view, std::string_view> kKeys[] = {
      {"plus", "plus"},       {"space", "space"},         {"tab", "Tab"},         {"enter", "Return"},
      {"return", "Return"},   {"esc", "Escape"},          {"escape", "Escape"},   {"backspace", "BackSpace"},
      {"delete", "Delete"},   {"insert", "Insert"},       {"home", "Home"},       {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"},  {"up", "Up"},           {"down", "Down"},
      {"left", "Left"},       {"right", "Right"},
  };
  const std::string& lower = accel->key_lower;
  std::string key = accel->key;
  // The names are compared in lower case, while GTK's key names on the right are case-sensitive. A
  // key that is not in the table keeps its own spelling.
  for (const auto& [name, gtk] : kKeys)
    if (lower == name) key = gtk;
  if (key.size() == 1) key = lower;
  // "f5" becomes "F5". The digit test keeps other names that begin with f as they are, and the
  // length test does so for the letter f alone.
  if (lower.size() >= 2 && lower[0] == 'f' && std::isdigit(static_cast<unsigned char>(lower[1]))) key = "F" + lower.substr(1);
  return out + key;
}

struct Accel {
  guint key = 0;
  GdkModifierType mods{};
};

// Two things can fail: the framework's parser rejects the text, or GTK does not know the key name
// and leaves the key at 0. Both give nullopt, so accelerator_valid accepts just what make_item can
// display.
std::optional<Accel> parse_accelerator(const std::string& text) {
  auto gtk = gtk_accelerator(text);
  if (!gtk) return std::nullopt;
  Accel accel;
  gtk_accelerator_parse(gtk->c_str(), &accel.key, &accel.mods);
  if (accel.key == 0) return std::nullopt;
  return accel;
}

// Handler data of one menu item. The entry is held weakly, so a menu still on screen does not keep
// a replaced model alive; a click on an entry that is gone does nothing.
struct Click {
  AppHandle app;
  std::weak_ptr<MenuEntry> entry;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* click = static_cast<Click*>(data);
  auto entry = click->entry.lock();
  if (!entry) return;
  // GTK flips a check item before connected handlers run, so this reads the new state. It is
  // stored in the model first, so that whoever hears of the click finds the entry up to date.
  if (GTK_IS_CHECK_MENU_ITEM(item)) entry->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  emit_menu_click(click->app, *entry);
}

// Declared ahead because make_item and fill call each other, once per submenu level.
void fill(GtkMenuShell* shell, const AppHandle& app, const MenuEntry& menu, int depth);

GtkWidget* make_item(const AppHandle& app, const std::shared_ptr<MenuEntry>& entry, int depth) {
  if (entry->kind == MenuKind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = nullptr;
  GtkWidget* label = nullptr;
  if (entry->kind == MenuKind::Check) {
    item = gtk_check_menu_item_new_with_label(entry->text.c_str());
    // Set before the handler is connected: setting it activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checked);
    label = gtk_bin_get_child(GTK_BIN(item));
  } else if (entry->kind == MenuKind::Icon && entry->icon) {
    item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GdkPixbuf* full = rgba_pixbuf(entry->icon->rgba(), entry->icon->width(), entry->icon->height());
    // The icon is stretched to 16 x 16 whatever its shape, so one of 64 x 32 is squeezed to half
    // its width in proportion. The image widget takes its own reference to the result, hence the
    // unref after packing.
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kIconSide, kIconSide, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
    g_object_unref(small);
    // An item with a box inside has no label of its own, so an accelerator label is built by hand
    // and tied to the item. The items made with a label already contain one of this type.
    label = gtk_accel_label_new(entry->text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    // An icon entry without an image ends up here too and shows as plain text.
    item = gtk_menu_item_new_with_label(entry->text.c_str());
    label = gtk_bin_get_child(GTK_BIN(item));
  }
  gtk_widget_set_name(item, entry->id.c_str());
  gtk_widget_set_sensitive(item, entry->enabled);
  // This only draws the shortcut beside the text; it binds no key. A shortcut that does not parse
  // is left out and the item still works.
  if (entry->accelerator && label && GTK_IS_ACCEL_LABEL(label)) {
    if (auto accel = parse_accelerator(*entry->accelerator))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accel->key, accel->mods);
  }
  if (entry->kind == MenuKind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    fill(GTK_MENU_SHELL(submenu), app, *entry, depth + 1);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  } else {
    // A submenu item gets no handler, so opening it is not reported as a click. The Click belongs
    // to the signal connection and is deleted along with it.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Click{app, entry},
                          [](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags{});
  }
  return item;
}

void fill(GtkMenuShell* shell, const AppHandle& app, const MenuEntry& menu, int depth) {
  if (depth > kMaxDepth) return;
  for (const auto& entry : menu.items) gtk_menu_shell_append(shell, make_item(app, entry, depth));
}

GtkWindow* gtk_window_of(Window& window) {
  auto* impl = dynamic_cast<GtkWindowImpl*>(&window);
  return impl ? impl->gtk_window() : nullptr;
}

}  // namespace

bool accelerator_valid(const std::string& accelerator) { return parse_accelerator(accelerator).has_value(); }

std::expected<void, std::string> popup_menu(const AppHandle& app, Window& window,
                                            const std::shared_ptr<MenuEntry>& menu,
                                            std::optional<PhysicalPosition> at) {
  GtkWindow* gtk = gtk_window_of(window);
  GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
  // Checked before any widget is made, so a failed call leaves nothing to clean up and the
  // previous popup in place.
  if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(gtk))) return std::unexpected("the window is not shown");
  GtkWidget* popup = gtk_menu_new();
  fill(GTK_MENU_SHELL(popup), app, *menu, 0);
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(gtk), nullptr);
  // The window keeps its last context menu until the next one replaces it
  // or the window goes.
  g_object_set_data_full(G_OBJECT(gtk), kPopupKey, popup, [](gpointer m) { gtk_widget_destroy(GTK_WIDGET(m)); });
  gtk_widget_show_all(popup);
  // In logical pixels relative to the window. With neither a position nor a pointer the menu opens
  // at the window's top left corner.
  GdkRectangle rect{0, 0, 1, 1};
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (at) {
    // The position counts physical pixels from the web view's corner, while GTK wants logical ones
    // from the window's. With at (100, 50), a view offset of (0, 60) and scale 2 the menu opens at
    // (50, 55).
    const PhysicalPosition offset = window.webview_position();
    rect.x = static_cast<int>(std::lround((at->x + offset.x) / scale));
    rect.y = static_cast<int>(std::lround((at->y + offset.y) / scale));
  } else if (pointer) {
    gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
  }
  // A page's call is no input event of its own; GTK grabs the pointer for
  // the menu with the event that opened it, so it gets one made here.
  GdkEvent* trigger = gtk_get_current_event();
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event drops a reference to its window, so the event must be given one of its
    // own.
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 3;
    if (pointer) gdk_event_set_device(trigger, pointer);
  }
  gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

std::expected<void, std::string> set_window_menu(const AppHandle& app, Window& window,
                                                 const std::shared_ptr<MenuEntry>& menu) {
  GtkWindow* gtk = gtk_window_of(window);
  WebKitWebView* view = native_webview(window);
  if (!gtk || !view) return std::unexpected("the window is closed");
  GtkWidget* bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(bar), app, *menu, 0);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(gtk));
  // The window's child is either the bare web view or the box made here by an earlier call, which
  // is reused.
  if (child == GTK_WIDGET(view)) {
    // The first menu bar: the web view moves into a box below it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(gtk), GTK_WIDGET(view));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is packed from the end and the bar from the start, so the bar lands on top although
    // it is added later.
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(gtk), box);
    child = box;
  } else if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gtk), kMenuBarKey))) {
    gtk_widget_destroy(old);
  }
  gtk_box_pack_start(GTK_BOX(child), bar, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(gtk), kMenuBarKey, bar);
  // Shows the box and the new bar but not the window itself, so a hidden window stays hidden.
  gtk_widget_show_all(child);
  return {};
}

}  // namespace qv::framework
