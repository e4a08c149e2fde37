// The dialogs as GTK makes them: GtkMessageDialog for messages and
// GtkFileChooserNative (the desktop portal where one runs, GTK's own file
// chooser otherwise) for open and save. Every dialog is shown without a
// nested main loop and answers its call from its "response" signal.

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "framework/gtk/gtk_window.hpp"
#include "plugins/dialog/dialog.hpp"
#include "plugins/plugin_args.hpp"

namespace qv::plugins::dialog {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The longest texts a dialog shows. GTK lays a label's whole text out on the
// main thread before the dialog appears, and a page could otherwise freeze
// every window for as long as that takes, which grows faster than the text
// (measured under Xvfb: 16 KiB half a second, 64 KiB four seconds, 10 MB
// half a minute and more); these bounds leave room for any real message,
// such as release notes.
constexpr std::size_t kMaxMessageBytes = 16 * 1024;
constexpr std::size_t kMaxTitleBytes = 1024;
constexpr std::size_t kMaxLabelBytes = 256;

std::string too_long(std::string_view arg, std::string_view command, std::size_t limit) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: longer than " +
         std::to_string(limit) + " bytes";
}

// The buttons of a message dialog in the order they are shown (the
// affirmative one last) and the answer when it is closed without a button.
struct Buttons {
  std::vector<std::string> labels;
  std::string when_closed;
};

std::optional<std::string> label_in(const json& custom, const char* key) {
  const auto it = custom.find(key);
  if (it == custom.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::string();  // marks a bad value
  return it->get<std::string>();
}

std::optional<Buttons> buttons_from(const json& value) {
  if (value.is_null() || value == "Ok") return Buttons{{"Ok"}, "Cancel"};
  if (value == "OkCancel") return Buttons{{"Cancel", "Ok"}, "Cancel"};
  if (value == "YesNo") return Buttons{{"No", "Yes"}, "No"};
  if (value == "YesNoCancel") return Buttons{{"Cancel", "No", "Yes"}, "Cancel"};
  if (!value.is_object()) return std::nullopt;
  const auto ok = label_in(value, "ok");
  const auto cancel = label_in(value, "cancel");
  const auto yes = label_in(value, "yes");
  const auto no = label_in(value, "no");
  for (const auto& label : {ok, cancel, yes, no})
    if (label && label->empty()) return std::nullopt;
  Buttons buttons;
  if (cancel) buttons.labels.push_back(*cancel);
  if (yes || no) {
    if (ok) return std::nullopt;  // Ok belongs to no Yes/No dialog
    buttons.labels.push_back(no.value_or("No"));
    buttons.labels.push_back(yes.value_or("Yes"));
    buttons.when_closed = cancel.value_or(no.value_or("No"));
  } else {
    buttons.labels.push_back(ok.value_or("Ok"));
    buttons.when_closed = cancel.value_or("Cancel");
  }
  return buttons;
}

std::optional<GtkMessageType> kind_from(const json& value) {
  if (value.is_null() || value == "info") return GTK_MESSAGE_INFO;
  if (value == "warning") return GTK_MESSAGE_WARNING;
  if (value == "error") return GTK_MESSAGE_ERROR;
  return std::nullopt;
}

// The calling window's toplevel, which the dialog is modal to; none when
// the window has gone.
GtkWindow* parent_of(const framework::AppHandle& app, const std::string& label) {
  auto window = app.get_window(label);
  WebKitWebView* view = window ? framework::native_webview(*window) : nullptr;
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void reject(const std::shared_ptr<framework::InvokeResponder>& responder, std::string text) {
  if (responder) responder->reject(std::move(text));
}

void resolve(const std::shared_ptr<framework::InvokeResponder>& responder, const json& value) {
  if (responder) responder->resolve_json(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

struct MessageCall {
  std::shared_ptr<framework::InvokeResponder> responder;
  Buttons buttons;
};

void show_message(GtkWindow* parent, const json& args, std::shared_ptr<framework::InvokeResponder> responder) {
  const auto text = args.find("message");
  if (text == args.end() || !text->is_string()) return reject(responder, "invalid args `message` for command `message`");
  const auto kind = kind_from(args.value("kind", json()));
  if (!kind) return reject(responder, "invalid args `kind` for command `message`");
  auto buttons = buttons_from(args.value("buttons", json()));
  if (!buttons) return reject(responder, "invalid args `buttons` for command `message`");
  const json title = args.value("title", json());
  if (!title.is_null() && !title.is_string()) return reject(responder, "invalid args `title` for command `message`");
  if (text->get_ref<const std::string&>().size() > kMaxMessageBytes)
    return reject(responder, too_long("message", "message", kMaxMessageBytes));
  if (title.is_string() && title.get_ref<const std::string&>().size() > kMaxTitleBytes)
    return reject(responder, too_long("title", "message", kMaxTitleBytes));
  for (const auto& label : buttons->labels)
    if (label.size() > kMaxLabelBytes) return reject(responder, too_long("buttons", "message", kMaxLabelBytes));

  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             *kind, GTK_BUTTONS_NONE, "%s", text->get_ref<const std::string&>().c_str());
  if (title.is_string()) gtk_window_set_title(GTK_WINDOW(dialog), title.get_ref<const std::string&>().c_str());
  // Response ids 1..n stand for the buttons; the last is the default.
  for (std::size_t i = 0; i < buttons->labels.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->labels[i].c_str(), static_cast<gint>(i + 1));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(buttons->labels.size()));

  auto* call = new MessageCall{std::move(responder), std::move(*buttons)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* c = static_cast<MessageCall*>(data);
        const bool pressed = response >= 1 && static_cast<std::size_t>(response) <= c->buttons.labels.size();
        resolve(c->responder, pressed ? c->buttons.labels[static_cast<std::size_t>(response - 1)] : c->buttons.when_closed);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      call, +[](gpointer data, GClosure*) { delete static_cast<MessageCall*>(data); }, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
}

struct FileCall {
  std::shared_ptr<framework::InvokeResponder> responder;
  bool multiple = false;
};

// Reads the filters [{name, extensions: [...]}]; false when malformed.
bool add_filters(GtkFileChooser* chooser, const json& filters) {
  if (filters.is_null()) return true;
  if (!filters.is_array()) return false;
  for (const auto& filter : filters) {
    if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) return false;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    const json name = filter.value("name", json());
    if (name.is_string()) gtk_file_filter_set_name(gtk_filter, name.get_ref<const std::string&>().c_str());
    for (const auto& extension : filter["extensions"]) {
      if (!extension.is_string()) {
        g_object_ref_sink(gtk_filter);
        g_object_unref(gtk_filter);
        return false;
      }
      const auto& ext = extension.get_ref<const std::string&>();
      gtk_file_filter_add_pattern(gtk_filter, (ext == "*" ? std::string("*") : "*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  return true;
}

// Points the chooser at the default path: a folder opens in it, a file is
// preselected (open) or proposed by name in its folder (save).
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  std::error_code ec;
  const fs::path target = fs::absolute(path, ec);
  if (ec) return;
  if (fs::is_directory(target, ec)) {
    gtk_file_chooser_set_current_folder(chooser, target.c_str());
    return;
  }
  if (fs::is_directory(target.parent_path(), ec)) gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str());
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
  } else if (fs::exists(target, ec)) {
    gtk_file_chooser_select_filename(chooser, target.c_str());
  }
}

void show_file_chooser(GtkWindow* parent, const json& args, std::shared_ptr<framework::InvokeResponder> responder,
                       bool saving) {
  const std::string command = saving ? "save" : "open";
  const json options = args.value("options", json::object());
  const auto bad = [&](const char* key) {
    reject(responder, "invalid args `" + std::string(key) + "` for command `" + command + "`");
  };
  if (!options.is_object()) return bad("options");
  const json directory = options.value("directory", json(false));
  const json multiple = options.value("multiple", json(false));
  const json title = options.value("title", json());
  const json default_path = options.value("defaultPath", json());
  if (!directory.is_boolean() && !directory.is_null()) return bad("directory");
  if (!multiple.is_boolean() && !multiple.is_null()) return bad("multiple");
  if (!title.is_string() && !title.is_null()) return bad("title");
  if (!default_path.is_string() && !default_path.is_null()) return bad("defaultPath");
  if (title.is_string() && title.get_ref<const std::string&>().size() > kMaxTitleBytes)
    return reject(responder, too_long("title", command, kMaxTitleBytes));
  const bool folders = !saving && directory == true;
  const bool several = !saving && multiple == true;

  const GtkFileChooserAction action = saving    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback_title = saving ? "Save File" : folders ? "Open Folder" : "Open File";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.is_string() ? title.get_ref<const std::string&>().c_str() : fallback_title, parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  if (!add_filters(chooser, options.value("filters", json()))) {
    g_object_unref(native);
    return bad("filters");
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, several);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (default_path.is_string()) apply_default_path(chooser, default_path.get<std::string>(), saving);

  auto* call = new FileCall{std::move(responder), several};
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
        auto* c = static_cast<FileCall*>(data);
        json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
          json paths = json::array();
          for (GSList* it = files; it; it = it->next) paths.push_back(static_cast<const char*>(it->data));
          g_slist_free_full(files, g_free);
          if (c->multiple) {
            answer = std::move(paths);
          } else if (!paths.empty()) {
            answer = paths.front();
          }
        }
        resolve(c->responder, answer);
        // The dialog was kept alive for its answer; it goes now.
        g_object_unref(self);
      }),
      call, +[](gpointer data, GClosure*) { delete static_cast<FileCall*>(data); }, static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class DialogPlugin final : public NamedPlugin {
 public:
  DialogPlugin() : NamedPlugin("dialog") {}
  std::string init_script() const override { return std::string(kPageScript); }

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    const bool message = command == "message";
    if (!message && command != "open" && command != "save") return false;
    const json* args = call.payload.json();
    if (!args || !args->is_object()) return reject_invalid(call, "args"), true;
    // Dialogs belong to the main thread; they are made after this call
    // returns, so that the bridge's delivery is not held up by them.
    app.run_on_main_thread([app, args = *args, label = call.window_label, responder = call.responder, message,
                            saving = command == "save"] {
      GtkWindow* parent = parent_of(app, label);
      if (message) {
        show_message(parent, args, responder);
      } else {
        show_file_chooser(parent, args, responder, saving);
      }
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<DialogPlugin>(); }

}  // namespace qv::plugins::dialog
