// The dialogs as GTK makes them: GtkMessageDialog for messages and
// GtkFileChooserNative (the desktop portal where one runs, GTK's own file
// chooser otherwise) for open and save. Every dialog is shown without a
// nested main loop and answers its call from its "response" signal.

#include <gtk/gtk.h>

#include <filesystem>

#include "framework/gtk/gtk_window.hpp"
#include "plugins/dialog/dialog_native.hpp"

namespace qv::plugins::dialog {
namespace {

namespace fs = std::filesystem;

// Info has its own case that only breaks, so the switch names every Kind and info is also the
// fallback for a value outside the enum.
GtkMessageType message_type(Kind kind) {
  switch (kind) {
    case Kind::Warning:
      return GTK_MESSAGE_WARNING;
    case Kind::Error:
      return GTK_MESSAGE_ERROR;
    case Kind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// The calling window's toplevel, which the dialog is modal to; none when
// the window has gone.
GtkWindow* parent_of(const framework::AppHandle& app, const std::string& label) {
  // The window is looked up by label here, when the dialog is made, because it may have closed
  // since the call was queued for the main thread.
  auto window = app.get_window(label);
  WebKitWebView* view = window ? framework::native_webview(*window) : nullptr;
  if (!view) return nullptr;
  // For a widget in no window GTK returns the topmost widget it finds, possibly the view itself,
  // hence the type check before the cast.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// What one open message dialog needs after show_message has returned: the callback, and the button
// count that bounds valid response ids. The signal connection owns it.
struct MessageCall {
  MessageDone done;
  std::size_t buttons = 0;
};

// Extensions "png" and "jpg" become the patterns "*.png" and "*.jpg". A lone "*" stays as it is,
// since "*.*" would miss names without a dot.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    if (filter.name) gtk_file_filter_set_name(gtk_filter, filter.name->c_str());
    for (const auto& ext : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, (ext == "*" ? std::string("*") : "*." + ext).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// Points the chooser at the default path: a folder opens in it, a file is
// preselected (open) or proposed by name in its folder (save).
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  // With an error code these filesystem calls report failure instead of throwing, so an unusable
  // default path just leaves the chooser where it was.
  std::error_code ec;
  // A relative path is resolved against the process's current folder.
  const fs::path target = fs::absolute(path, ec);
  if (ec) return;
  if (fs::is_directory(target, ec)) {
    gtk_file_chooser_set_current_folder(chooser, target.c_str());
    return;
  }
  // Folder and name are handled apart: saving to "/tmp/out/a.txt" opens "/tmp/out" if that exists
  // and proposes "a.txt" even when there is no such file, while opening selects the file only if
  // it exists.
  if (fs::is_directory(target.parent_path(), ec)) gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str());
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
  } else if (fs::exists(target, ec)) {
    gtk_file_chooser_select_filename(chooser, target.c_str());
  }
}

struct FileCall {
  FileDone done;
};

}  // namespace

void show_message(const framework::AppHandle& app, const std::string& window_label, MessageRequest request,
                  MessageDone done) {
  // The text goes through "%s" because the argument is a printf format, and a percent sign in the
  // message must stay plain text.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(app, window_label),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(request.kind), GTK_BUTTONS_NONE, "%s", request.text.c_str());
  if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
  // Response ids 1..n stand for the buttons; the last is the default.
  for (std::size_t i = 0; i < request.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].label.c_str(), static_cast<gint>(i + 1));
  // Ids start at 1, so the count is also the last button's id: with Cancel as 1 and Ok as 2, the
  // default is 2.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(request.buttons.size()));

  auto* call = new MessageCall{std::move(done), request.buttons.size()};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* c = static_cast<MessageCall*>(data);
        // GTK's own responses, such as closing the window, are negative and fail this test,
        // leaving the index empty. With two buttons, response 2 gives index 1.
        const bool pressed = response >= 1 && static_cast<std::size_t>(response) <= c->buttons;
        std::optional<std::size_t> index;
        if (pressed) index = static_cast<std::size_t>(response - 1);
        // The callback is taken out before it runs, so a further response finds it empty and the
        // call is answered once.
        if (c->done) std::exchange(c->done, nullptr)(MessageOutcome{index, {}});
        // Destroying the dialog drops the connection, whose notifier deletes the call state, so
        // nothing may use it afterwards.
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      call, +[](gpointer data, GClosure*) { delete static_cast<MessageCall*>(data); }, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
}

void show_file_dialog(const framework::AppHandle& app, const std::string& window_label, FileRequest request,
                      FileDone done) {
  const bool saving = request.mode == FileMode::Save;
  const GtkFileChooserAction action = saving                                  ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.mode == FileMode::OpenFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback_title = saving ? "Save File" : request.mode == FileMode::OpenFolder ? "Open Folder" : "Open File";
  // Null button labels select GTK's defaults. Unlike a toplevel widget, this object is kept alive
  // only by the reference returned here, which the response handler gives up.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title ? request.title->c_str() : fallback_title, parent_of(app, window_label),
                                  action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  add_filters(chooser, request.filters);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (request.default_path) apply_default_path(chooser, *request.default_path, saving);

  auto* call = new FileCall{std::move(done)};
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
        auto* c = static_cast<FileCall*>(data);
        std::vector<std::string> paths;
        // Any other response leaves the paths empty, which the plugin answers with null.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
          for (GSList* it = files; it; it = it->next) paths.emplace_back(static_cast<const char*>(it->data));
          // The list and its strings belong to the caller; the paths were copied above, so both
          // can be freed.
          g_slist_free_full(files, g_free);
        }
        if (c->done) std::exchange(c->done, nullptr)(FileOutcome{std::move(paths), {}});
        // The dialog was kept alive for its answer; it goes now.
        g_object_unref(self);
      }),
      call, +[](gpointer data, GClosure*) { delete static_cast<FileCall*>(data); }, static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace qv::plugins::dialog
