/*
 * Wraps a GTK top-level window and its WebKit web view as a window of the framework. attach stores
 * the widgets, connects the signals and takes a first snapshot; from then on the signal handlers
 * keep that snapshot up to date under mutex_ and send window events. The state getters read only
 * the snapshot, so they need no GTK call and work from other threads. Changes go the other way
 * through act, which runs them on the event loop's thread. The widget pointers are not covered by
 * the lock and belong to that thread; handle_destroyed clears them when GTK destroys the window.
 */
#include "framework/gtk/gtk_window.hpp"

#include <cmath>

#include "framework/app_core.hpp"
#include "framework/desktop.hpp"
#include "framework/gtk/script_bridge.hpp"
#include "framework/protocol.hpp"

namespace qv::framework {
namespace {


// Zero and negative lengths give 0, since the result is unsigned and a negative value would turn
// into a huge one. 400 at scale 2 gives 800.
std::uint32_t to_physical(int logical, double scale) {
  return logical <= 0 ? 0 : static_cast<std::uint32_t>(std::lround(logical * scale));
}

int to_logical(double physical, double scale) { return static_cast<int>(std::lround(physical / (scale > 0 ? scale : 1))); }

// Where the pointer is on the screen, and whether its primary button is held:
// a window drag starts from there, and only while the button is down (a
// drag without a held button would keep the pointer grabbed).
struct PointerState {
  int x = 0;
  int y = 0;
  bool primary_held = false;
};

// Without a seat or a pointer the default state comes back with primary_held false, so the two
// drag methods then start nothing.
PointerState pointer_state(GtkWindow* window) {
  PointerState state;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return state;
  gdk_device_get_position(pointer, nullptr, &state.x, &state.y);
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  GdkModifierType mask{};
  gdk_device_get_state(pointer, root, nullptr, &mask);
  state.primary_held = (mask & GDK_BUTTON1_MASK) != 0;
  return state;
}

GdkWindowEdge edge_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeDirection::West: return GDK_WINDOW_EDGE_WEST;
  }
  // Reached only by a value that is none of the enumerators, such as a bad cast; it then counts as
  // the bottom right corner.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

// The GTK signal handlers, with C linkage-compatible signatures. Each gets
// the window as user data; the signals are disconnected before the window
// object can go away.
struct GtkWindowSignals {
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->refresh_geometry();
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
  }

  // The view can move or change size while the window does not, for instance when set_window_menu
  // puts a bar above it, so the window's configure event alone is not enough.
  static void on_view_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->refresh_geometry();
  }

  // Only updates the snapshot and sends no window event. The new state is complete, not a
  // difference, so each flag can simply be overwritten.
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const auto state = event->new_window_state;
    std::lock_guard lock(self->mutex_);
    self->maximized_ = state & GDK_WINDOW_STATE_MAXIMIZED;
    self->minimized_ = state & GDK_WINDOW_STATE_ICONIFIED;
    self->fullscreen_ = state & GDK_WINDOW_STATE_FULLSCREEN;
    self->above_ = state & GDK_WINDOW_STATE_ABOVE;
    self->below_ = state & GDK_WINDOW_STATE_BELOW;
    self->sticky_ = state & GDK_WINDOW_STATE_STICKY;
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) { return focus(data, true); }
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) { return focus(data, false); }
  // The lock is released before the handlers run, because a handler may call getters of this
  // window, which take the same lock.
  static gboolean focus(gpointer data, bool in) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->focused_ = in;
    }
    WindowEvent event(WindowEventKind::Focused);
    event.focused = in;
    self->handlers_.emit(event);
    return FALSE;
  }

  // attach also calls this directly with null for the first two arguments, so it must rely on data
  // alone.
  static void on_visible(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    std::lock_guard lock(self->mutex_);
    self->visible_ = self->window_ && gtk_widget_get_visible(self->window_);
  }

  static void on_flags(GObject*, GParamSpec*, gpointer data) { static_cast<GtkWindowImpl*>(data)->refresh_flags(); }

  // The new scale is stored and announced before the geometry is computed again, so listeners
  // learn the scale before sizes that depend on it. A window 400 logical pixels wide that goes
  // from scale 1 to 2 then reports 800. A notification without a real change stops at the
  // comparison.
  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const double scale = gtk_widget_get_scale_factor(self->window_);
    {
      std::lock_guard lock(self->mutex_);
      if (scale == self->scale_) return;
      self->scale_ = scale;
    }
    WindowEvent event(WindowEventKind::ScaleFactorChanged);
    event.scale_factor = scale;
    self->handlers_.emit(event);
    self->refresh_geometry();
  }

  // Connected to two settings, the dark preference and the theme name, so a switch that changes
  // both sends the event twice.
  static void on_theme(GObject*, GParamSpec*, gpointer data) {
    WindowEvent event(WindowEventKind::ThemeChanged);
    event.theme = desktop_theme();
    static_cast<GtkWindowImpl*>(data)->handlers_.emit(event);
  }

  // Listeners are told of the request but cannot stop it here: FALSE lets GTK go on to destroy the
  // window, which leads to on_destroy.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->handlers_.emit(WindowEvent(WindowEventKind::CloseRequested));
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) { static_cast<GtkWindowImpl*>(data)->handle_destroyed(); }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new page starts with no event listeners of its own.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<GtkWindowImpl*>(data);
    // This waits for the commit because until then the old page is still in place, and it stays if
    // the load fails. The core is held weakly and may already be gone.
    if (auto core = self->core_.lock()) core->page_listeners.clear(self->label_);
  }

  // The framework's file-drop handling: files dropped on the web view become
  // a FileDrop window event instead of reaching the page.
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    // Answering with a status and TRUE marks the spot as a drop target and keeps the web view's
    // own handler from running.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }
  // This signal has no return value that could end it, so the emission is stopped by name;
  // otherwise the web view would see a leave for a drag it was never shown.
  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
  }
  // The drop carries no data yet. This requests the list of URIs, which arrives in on_drag_data;
  // returning TRUE accepts the drop and obliges that handler to finish it.
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self_data) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto* self = static_cast<GtkWindowImpl*>(self_data);
    WindowEvent event(WindowEventKind::FileDrop);
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** uri = uris; *uri; ++uri) {
        // A URI that names no local file gives null and is skipped. If none is usable, the event
        // still goes out with an empty list of paths.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
          event.paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    // Finished before the handlers run, so the source of the drag does not wait for them. The
    // FALSE tells it to keep its files, as for a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->handlers_.emit(event);
  }

  // Zooms with Ctrl and a key. Each step multiplies or divides by 1.1, so 1.0 goes to 1.1, then
  // 1.21, and one step down leads back to 1.1. TRUE keeps a handled key from the page; other keys
  // pass through. The equals key counts as plus because on many keyboards plus is its shifted
  // form.
  static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!(key->state & GDK_CONTROL_MASK) || !self->view_) return FALSE;
    const double level = webkit_web_view_get_zoom_level(self->view_);
    switch (key->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        webkit_web_view_set_zoom_level(self->view_, level * 1.1);
        return TRUE;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract:
        webkit_web_view_set_zoom_level(self->view_, level / 1.1);
        return TRUE;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
        webkit_web_view_set_zoom_level(self->view_, 1.0);
        return TRUE;
      default:
        return FALSE;
    }
  }
};

GtkWindowImpl::GtkWindowImpl(std::weak_ptr<AppCore> core, std::string label, std::string token)
    : core_(std::move(core)), label_(std::move(label)), token_(std::move(token)) {}

GtkWindowImpl::~GtkWindowImpl() = default;

// The pointers and the scale must be set before the signals are connected, since the handlers use
// them. The signals report only later changes, so the calls at the end fill the snapshot with the
// present state. The handlers get this object as a bare pointer, which does not keep it alive.
void GtkWindowImpl::attach(GtkWidget* window, WebKitWebView* view, bool drag_drop_handler, bool zoom_hotkeys) {
  window_ = window;
  view_ = view;
  {
    std::lock_guard lock(mutex_);
    alive_ = true;
    scale_ = gtk_widget_get_scale_factor(window);
    resizable_ = gtk_window_get_resizable(GTK_WINDOW(window));
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(GtkWindowSignals::on_configure), this);
  g_signal_connect(view, "size-allocate", G_CALLBACK(GtkWindowSignals::on_view_allocate), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(GtkWindowSignals::on_state), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(GtkWindowSignals::on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(GtkWindowSignals::on_focus_out), this);
  g_signal_connect(window, "notify::visible", G_CALLBACK(GtkWindowSignals::on_visible), this);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(GtkWindowSignals::on_scale), this);
  // These are the properties that refresh_flags reads. A property added there needs its signal
  // here, or its stored value goes stale.
  for (const char* property : {"notify::title", "notify::decorated", "notify::deletable", "notify::sensitive",
                               "notify::skip-taskbar-hint", "notify::resizable"})
    g_signal_connect(window, property, G_CALLBACK(GtkWindowSignals::on_flags), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(GtkWindowSignals::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(GtkWindowSignals::on_destroy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(GtkWindowSignals::on_load_changed), this);
  // The four handlers work as a set: motion accepts the drag, drop asks for the data and the last
  // one receives it. Without them the web view handles drops itself.
  if (drag_drop_handler) {
    GtkWidget* widget = GTK_WIDGET(view);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(GtkWindowSignals::on_drag_motion), this);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(GtkWindowSignals::on_drag_leave), this);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(GtkWindowSignals::on_drag_drop), this);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(GtkWindowSignals::on_drag_data), this);
  }
  if (zoom_hotkeys) g_signal_connect(window, "key-press-event", G_CALLBACK(GtkWindowSignals::on_key), this);
  // The settings object is shared and outlives the window, so its handler ids are kept for
  // handle_destroyed to disconnect. Otherwise a later theme change would call into a dead object.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    theme_handlers_[0] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                          G_CALLBACK(GtkWindowSignals::on_theme), this);
    theme_handlers_[1] =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(GtkWindowSignals::on_theme), this);
  }
  GtkWindowSignals::on_visible(nullptr, nullptr, this);
  refresh_flags();
  refresh_geometry();
}

// Reads all the flags again whichever property changed, so one handler serves for all of them. A
// window without a title gets an empty one.
void GtkWindowImpl::refresh_flags() {
  if (!window_) return;
  GtkWindow* w = GTK_WINDOW(window_);
  const gchar* title = gtk_window_get_title(w);
  std::lock_guard lock(mutex_);
  title_ = title ? title : "";
  decorated_ = gtk_window_get_decorated(w);
  deletable_ = gtk_window_get_deletable(w);
  sensitive_ = gtk_widget_get_sensitive(window_);
  skip_taskbar_ = gtk_window_get_skip_taskbar_hint(w);
  resizable_ = gtk_window_get_resizable(w);
}

// False as well when the view is gone, has not loaded an address yet, or the core has ended.
bool GtkWindowImpl::shows_app_page() const {
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  auto core = core_.lock();
  return uri && core && is_app_origin_url(core->context.pages, uri);
}

// Computes sizes and positions in physical pixels from GTK's logical ones. Take scale 2, a window
// of 800 x 600 and a view of 800 x 570 placed at y 30: inner becomes 1600 x 1140, outer 1600 x
// 1200 and the view's position (0, 60). The view needs no null check of its own, because both
// pointers are set and cleared together.
void GtkWindowImpl::refresh_geometry() {
  if (!window_) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  GtkAllocation view_alloc{};
  gtk_widget_get_allocation(GTK_WIDGET(view_), &view_alloc);
  // The content area's origin on the screen; the frame (if the window
  // manager draws one) lies outside it.
  int origin_x = x, origin_y = y;
  // Before the window is realized it has no GdkWindow, and its plain position serves as the
  // origin.
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_get_origin(gdk, &origin_x, &origin_y);
  bool moved = false, resized = false;
  PhysicalSize inner;
  PhysicalPosition position;
  {
    std::lock_guard lock(mutex_);
    const double scale = scale_;
    // Before the first allocation the web view reports 1 x 1: use the
    // window's client size then.
    const bool allocated = view_alloc.width > 1 && view_alloc.height > 1;
    inner = {to_physical(allocated ? view_alloc.width : w, scale), to_physical(allocated ? view_alloc.height : h, scale)};
    position = {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))};
    outer_ = {to_physical(w, scale), to_physical(h, scale)};
    const int view_x = allocated ? view_alloc.x : 0, view_y = allocated ? view_alloc.y : 0;
    view_position_ = {static_cast<std::int32_t>(std::lround(view_x * scale)),
                      static_cast<std::int32_t>(std::lround(view_y * scale))};
    inner_position_ = {static_cast<std::int32_t>(std::lround((origin_x + view_x) * scale)),
                       static_cast<std::int32_t>(std::lround((origin_y + view_y) * scale))};
    // The comparison must come before the new values are stored, or no change would ever be seen.
    resized = inner != inner_;
    moved = position != position_;
    inner_ = inner;
    position_ = position;
  }
  // Sent after the lock is released, so handlers can use the getters. The two flags tell which of
  // the values changed.
  handlers_.emit_geometry(resized, inner, moved, position);
}

// Runs from GTK's destroy signal. The order matters: first the handlers on objects that may
// outlive the window are disconnected, then the window is marked dead, then the pointers are
// cleared, and only then is the end reported. Whoever hears the report thus finds a window that
// refuses further actions. The object must be owned by a shared_ptr.
void GtkWindowImpl::handle_destroyed() {
  // Keep this object alive until the end of the function, whatever the
  // registry does.
  auto self = shared_from_this();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // An id is set to 0 once disconnected, so it cannot be disconnected twice.
    for (gulong& id : theme_handlers_)
      if (id) g_signal_handler_disconnect(settings, id), id = 0;
  }
  // Must come before view_ is cleared, since the content manager is reached through the view.
  if (view_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    visible_ = false;
    focused_ = false;
  }
  window_ = nullptr;
  view_ = nullptr;
  report_window_end(core_, label_, this, handlers_);
}

// Destroys the window without a CloseRequested event, unlike close. It touches GTK directly, so it
// belongs on the loop thread. After the end window_ is null and the call does nothing.
void GtkWindowImpl::destroy_now() {
  if (window_) gtk_widget_destroy(window_);
}

// Runs fn on the loop thread: at once when already there, otherwise posted to the loop. For a
// posted call, success means only that it was queued. The queued call holds the window weakly and
// checks window_ again, so it is dropped if the window ends first. fn is copied into the queued
// call and must therefore own what it uses.
template <class Fn>
std::expected<void, std::string> GtkWindowImpl::act(Fn fn) {
  auto core = core_.lock();
  if (!core || !is_alive()) return std::unexpected("the window is closed");
  if (core->loop->on_loop_thread()) {
    fn(GTK_WINDOW(window_));
    return {};
  }
  std::weak_ptr<GtkWindowImpl> weak = shared_from_this();
  const bool queued = core->loop->post([weak, fn] {
    auto self = weak.lock();
    if (self && self->window_) fn(GTK_WINDOW(self->window_));
  });
  if (!queued) return std::unexpected("the event loop is not running");
  return {};
}

std::expected<void, std::string> GtkWindowImpl::set_focus() {
  return act([](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
}
std::expected<void, std::string> GtkWindowImpl::unminimize() {
  return act([](GtkWindow* w) { gtk_window_deiconify(w); });
}
std::expected<void, std::string> GtkWindowImpl::minimize() {
  return act([](GtkWindow* w) { gtk_window_iconify(w); });
}
std::expected<void, std::string> GtkWindowImpl::maximize() {
  return act([](GtkWindow* w) { gtk_window_maximize(w); });
}
std::expected<void, std::string> GtkWindowImpl::unmaximize() {
  return act([](GtkWindow* w) { gtk_window_unmaximize(w); });
}
// Shows the children too, so the web view and a menu bar appear with the window; hide needs to
// touch only the window.
std::expected<void, std::string> GtkWindowImpl::show() {
  return act([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); });
}
std::expected<void, std::string> GtkWindowImpl::hide() {
  return act([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
// Takes the same path as the user's close button: GTK sends a delete event, on_delete reports
// CloseRequested, and then the window is destroyed.
std::expected<void, std::string> GtkWindowImpl::close() {
  return act([](GtkWindow* w) { gtk_window_close(w); });
}

std::expected<void, std::string> GtkWindowImpl::toggle_maximize() {
  return act([](GtkWindow* w) {
    // Asks GTK when the call runs, not the snapshot when it was made, as a queued call may run
    // later.
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  });
}
std::expected<void, std::string> GtkWindowImpl::set_fullscreen(bool on) {
  return act([on](GtkWindow* w) {
    if (on) {
      gtk_window_fullscreen(w);
    } else {
      gtk_window_unfullscreen(w);
    }
  });
}
std::expected<void, std::string> GtkWindowImpl::set_size(PhysicalSize size) {
  if (size.width == 0 || size.height == 0) return std::unexpected("a window size must not be zero");
  return act([size](GtkWindow* w) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    // A tiny size can round to 0, which GTK does not accept: 1 pixel at scale 3 is 0.33 and
    // becomes 0, so it is raised to 1. 1600 x 1200 at scale 2 gives 800 x 600.
    gtk_window_resize(w, std::max(1, to_logical(size.width, scale)), std::max(1, to_logical(size.height, scale)));
  });
}
// Negative coordinates are valid, for example on a monitor left of the main one: -300 at scale 2
// moves the window to -150.
std::expected<void, std::string> GtkWindowImpl::set_position(PhysicalPosition position) {
  return act([position](GtkWindow* w) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    gtk_window_move(w, to_logical(position.x, scale), to_logical(position.y, scale));
  });
}
// The button is checked when the call runs, so a release in the meantime means no drag. That still
// counts as success.
std::expected<void, std::string> GtkWindowImpl::start_dragging() {
  return act([](GtkWindow* w) {
    const PointerState pointer = pointer_state(w);
    if (pointer.primary_held) gtk_window_begin_move_drag(w, 1, pointer.x, pointer.y, GDK_CURRENT_TIME);
  });
}
std::expected<void, std::string> GtkWindowImpl::start_resize_dragging(ResizeDirection direction) {
  return act([direction](GtkWindow* w) {
    const PointerState pointer = pointer_state(w);
    // A window with a fixed size ignores the request and the caller gets no error.
    if (pointer.primary_held && gtk_window_get_resizable(w))
      gtk_window_begin_resize_drag(w, edge_of(direction), 1, pointer.x, pointer.y, GDK_CURRENT_TIME);
  });
}
std::expected<void, std::string> GtkWindowImpl::add_page_script(std::string source) {
  auto core = core_.lock();
  if (!core) return std::unexpected("the window is closed");
  std::weak_ptr<GtkWindowImpl> weak = shared_from_this();
  // act passes only the GtkWindow, so the lambda carries its own weak reference to reach the view.
  // It must not hold a strong one, which would keep the object alive while queued.
  return act([weak, source = std::move(source), pages = core->context.pages](GtkWindow*) {
    auto self = weak.lock();
    WebKitWebView* view = self ? self->view_ : nullptr;
    if (!view) return;
    add_app_page_script(webkit_web_view_get_user_content_manager(view), pages, source);
    // A script given to the content manager reaches only pages loaded later, so the page on show
    // gets it by direct evaluation. The origin test keeps it out of pages that are not the app's.
    const gchar* uri = webkit_web_view_get_uri(view);
    if (uri && is_app_origin_url(pages, uri))
      webkit_web_view_evaluate_javascript(view, source.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::expected<void, std::string> GtkWindowImpl::set_title(std::string title) {
  return act([title = std::move(title)](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
}
std::expected<void, std::string> GtkWindowImpl::set_decorations(bool on) {
  return act([on](GtkWindow* w) { gtk_window_set_decorated(w, on); });
}
std::expected<void, std::string> GtkWindowImpl::set_icon(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height) {
  // The product is formed in std::size_t because 32 bits can overflow: 40000 x 40000 x 4 is 6.4
  // billion, beyond the 4.29 billion they hold.
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
    return std::unexpected("an icon needs width x height x 4 bytes of RGBA");
  // Shared, so that copying the lambda into the queue does not copy the pixels.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::move(rgba));
  return act([pixels, width, height](GtkWindow* w) { set_rgba_icon(w, *pixels, width, height); });
}
std::expected<void, std::string> GtkWindowImpl::toggle_devtools() {
  std::weak_ptr<GtkWindowImpl> weak = shared_from_this();
  return act([weak](GtkWindow*) {
    auto self = weak.lock();
    if (!self || !self->view_) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(self->view_);
    // The inspector has a web view only while it is open, so this serves as the test for the
    // toggle.
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
  });
}

// This and the other getters return the value stored by the latest signal. Right after a call such
// as maximize they may still give the old state, until GTK reports the change.
bool GtkWindowImpl::is_decorated() const {
  std::lock_guard lock(mutex_);
  return decorated_;
}
bool GtkWindowImpl::is_always_on_top() const {
  std::lock_guard lock(mutex_);
  return above_;
}
bool GtkWindowImpl::is_always_on_bottom() const {
  std::lock_guard lock(mutex_);
  return below_;
}
bool GtkWindowImpl::is_closable() const {
  std::lock_guard lock(mutex_);
  return deletable_;
}
bool GtkWindowImpl::is_enabled() const {
  std::lock_guard lock(mutex_);
  return sensitive_;
}
// GTK has no switch for the maximise button of its own: a window that can
// be resized can be maximised.
bool GtkWindowImpl::is_maximizable() const { return is_resizable(); }
// Every top-level window of ours may be minimised.
bool GtkWindowImpl::is_minimizable() const { return true; }
bool GtkWindowImpl::is_skip_taskbar() const {
  std::lock_guard lock(mutex_);
  return skip_taskbar_;
}
bool GtkWindowImpl::is_visible_on_all_workspaces() const {
  std::lock_guard lock(mutex_);
  return sticky_;
}
std::string GtkWindowImpl::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}
// The web view's corner on the screen, whereas webview_position gives the same corner inside the
// window. The two differ by the origin of the window's content.
PhysicalPosition GtkWindowImpl::inner_position() const {
  std::lock_guard lock(mutex_);
  return inner_position_;
}
PhysicalPosition GtkWindowImpl::webview_position() const {
  std::lock_guard lock(mutex_);
  return view_position_;
}
// The inner size already is the web view's size; before the first layout it is the window's client
// size.
PhysicalSize GtkWindowImpl::webview_size() const { return inner_size(); }

bool GtkWindowImpl::is_maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}
bool GtkWindowImpl::is_minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool GtkWindowImpl::is_fullscreen() const {
  std::lock_guard lock(mutex_);
  return fullscreen_;
}
bool GtkWindowImpl::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool GtkWindowImpl::is_focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}
bool GtkWindowImpl::is_alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}
PhysicalSize GtkWindowImpl::inner_size() const {
  std::lock_guard lock(mutex_);
  return inner_;
}
PhysicalSize GtkWindowImpl::outer_size() const {
  std::lock_guard lock(mutex_);
  return outer_;
}
PhysicalPosition GtkWindowImpl::outer_position() const {
  std::lock_guard lock(mutex_);
  return position_;
}
double GtkWindowImpl::scale_factor() const {
  std::lock_guard lock(mutex_);
  return scale_;
}
bool GtkWindowImpl::is_resizable() const {
  std::lock_guard lock(mutex_);
  return resizable_;
}

// GDK may be used only on the loop thread, so a call from elsewhere gets an empty list, the same
// as with no display. Once the window is gone the default display is asked.
std::vector<MonitorArea> GtkWindowImpl::available_monitors() const {
  std::vector<MonitorArea> monitors;
  auto core = core_.lock();
  if (!core || !core->loop->on_loop_thread()) return monitors;
  GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
  if (!display) return monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Each monitor is converted with its own scale: one of 1920 x 1080 at x 1920 with scale 2 is
    // reported as 3840 x 2160 at x 3840.
    const double scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back({{static_cast<std::int32_t>(std::lround(area.x * scale)),
                         static_cast<std::int32_t>(std::lround(area.y * scale))},
                        {to_physical(area.width, scale), to_physical(area.height, scale)}});
  }
  return monitors;
}

void GtkWindowImpl::on_window_event(WindowEventHandler handler) {
  // The window's lock stays held while the handler goes in, so that a
  // handler added before the window ended always hears Destroyed.
  std::lock_guard lock(mutex_);
  // Once the window has ended the handler is discarded without a word to the caller.
  if (alive_) handlers_.add(std::move(handler));
}

// The bytes are copied, so the span need not outlive the call. Rows must be packed without
// padding, width x 4 bytes each, and the length is not checked here; set_icon checks it for its
// callers. The caller owns the returned reference and must release it.
GdkPixbuf* rgba_pixbuf(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                static_cast<int>(height), static_cast<int>(width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void set_rgba_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  GdkPixbuf* icon = rgba_pixbuf(rgba, width, height);
  gtk_window_set_icon(window, icon);
  // The window holds its own reference to the icon, so this one can go.
  g_object_unref(icon);
}

// Null if the window is of another implementation, so callers must check the result.
WebKitWebView* native_webview(const Window& window) {
  const auto* impl = dynamic_cast<const GtkWindowImpl*>(&window);
  return impl ? impl->webview() : nullptr;
}

}  // namespace qv::framework
