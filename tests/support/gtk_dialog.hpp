#pragma once
// Finds the GTK dialogs that a page opened and presses their buttons, as a
// user would.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "framework/app.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/window.hpp"
#include "support/main_thread.hpp"
#include "support/test_process.hpp"

namespace qv::test {

// The dialog of `type` that is shown now; main thread.
inline GtkWindow* shown_dialog(GType type) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = toplevels; it; it = it->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = GTK_WINDOW(it->data);
  g_list_free(toplevels);
  return found;
}

inline GtkButton* button_labelled(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
      label == gtk_button_get_label(GTK_BUTTON(widget)) && gtk_widget_get_visible(widget))
    return GTK_BUTTON(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkButton* found = nullptr;
  for (GList* it = children; it && !found; it = it->next) found = button_labelled(GTK_WIDGET(it->data), label);
  g_list_free(children);
  return found;
}

inline void press(GtkWindow* dialog, const std::string& label) {
  GtkButton* button = button_labelled(GTK_WIDGET(dialog), label);
  ASSERT_NE(button, nullptr) << "no button " << label;
  gtk_button_clicked(button);
}

// Waits for a dialog of `type` to be shown modal to the main window and
// hands it to `act` on the main thread.
template <class Act>
void with_dialog(const framework::AppHandle& app, const framework::Window& main, GType type, Act act,
                 std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  ASSERT_TRUE(test::eventually([&] { return on_main(app, [&] { return shown_dialog(type) != nullptr; }); }, bound))
      << "no dialog appeared";
  on_main(app, [&] {
    GtkWindow* dialog = shown_dialog(type);
    GtkWidget* owner = gtk_widget_get_toplevel(GTK_WIDGET(framework::native_webview(main)));
    EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(owner));
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    act(dialog);
    return 0;
  });
}

}  // namespace qv::test
