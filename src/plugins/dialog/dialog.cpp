// The dialog plugin's commands: each call's arguments are read and checked
// here, the same on every system, and the checked request goes to the
// system's own dialogs (dialog_native.hpp) on the main thread. The answer is
// given when the dialog closes.

#include <expected>
#include <optional>

#include "plugins/dialog/dialog.hpp"
#include "plugins/dialog/dialog_native.hpp"
#include "plugins/plugin_args.hpp"

namespace qv::plugins::dialog {
namespace {

using nlohmann::json;

// The longest texts a dialog shows. GTK lays a label's whole text out on the
// main thread before the dialog appears, and a page could otherwise freeze
// every window for as long as that takes, which grows faster than the text
// (measured under Xvfb: 16 KiB half a second, 64 KiB four seconds, 10 MB
// half a minute and more); these bounds leave room for any real message,
// such as release notes.
constexpr std::size_t kMaxMessageBytes = 16 * 1024;
constexpr std::size_t kMaxTitleBytes = 1024;
constexpr std::size_t kMaxLabelBytes = 256;

std::string invalid(std::string_view arg, std::string_view command) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`";
}

std::string too_long(std::string_view arg, std::string_view command, std::size_t limit) {
  return invalid(arg, command) + ": longer than " + std::to_string(limit) + " bytes";
}

// A message dialog's buttons in the order they are shown (the affirmative
// one last) and the answer when it is closed without a button.
struct Buttons {
  std::vector<Button> shown;
  std::string when_closed;
};

std::optional<std::string> label_in(const json& custom, const char* key) {
  const auto it = custom.find(key);
  if (it == custom.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::string();  // marks a bad value
  return it->get<std::string>();
}

std::optional<Buttons> buttons_from(const json& value) {
  if (value.is_null() || value == "Ok") return Buttons{{{Role::Ok, "Ok"}}, "Cancel"};
  if (value == "OkCancel") return Buttons{{{Role::Cancel, "Cancel"}, {Role::Ok, "Ok"}}, "Cancel"};
  if (value == "YesNo") return Buttons{{{Role::No, "No"}, {Role::Yes, "Yes"}}, "No"};
  if (value == "YesNoCancel") return Buttons{{{Role::Cancel, "Cancel"}, {Role::No, "No"}, {Role::Yes, "Yes"}}, "Cancel"};
  if (!value.is_object()) return std::nullopt;
  const auto ok = label_in(value, "ok");
  const auto cancel = label_in(value, "cancel");
  const auto yes = label_in(value, "yes");
  const auto no = label_in(value, "no");
  for (const auto& label : {ok, cancel, yes, no})
    if (label && label->empty()) return std::nullopt;
  Buttons buttons;
  if (cancel) buttons.shown.push_back({Role::Cancel, *cancel});
  if (yes || no) {
    if (ok) return std::nullopt;  // Ok belongs to no Yes/No dialog
    buttons.shown.push_back({Role::No, no.value_or("No")});
    buttons.shown.push_back({Role::Yes, yes.value_or("Yes")});
    buttons.when_closed = cancel.value_or(no.value_or("No"));
  } else {
    buttons.shown.push_back({Role::Ok, ok.value_or("Ok")});
    buttons.when_closed = cancel.value_or("Cancel");
  }
  return buttons;
}

std::optional<Kind> kind_from(const json& value) {
  if (value.is_null() || value == "info") return Kind::Info;
  if (value == "warning") return Kind::Warning;
  if (value == "error") return Kind::Error;
  return std::nullopt;
}

// The filters [{name, extensions: [...]}]; none when malformed.
std::optional<std::vector<FileFilter>> filters_from(const json& value) {
  std::vector<FileFilter> filters;
  if (value.is_null()) return filters;
  if (!value.is_array()) return std::nullopt;
  for (const auto& filter : value) {
    if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) return std::nullopt;
    FileFilter read;
    const json name = filter.value("name", json());
    if (name.is_string()) read.name = name.get<std::string>();
    for (const auto& extension : filter["extensions"]) {
      if (!extension.is_string()) return std::nullopt;
      read.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(read));
  }
  return filters;
}

// A checked message request with the answer for a dialog closed without a
// button, or the error that refuses the call.
std::expected<std::pair<MessageRequest, std::string>, std::string> message_request(const json& args) {
  const auto text = args.find("message");
  if (text == args.end() || !text->is_string()) return std::unexpected(invalid("message", "message"));
  const auto kind = kind_from(args.value("kind", json()));
  if (!kind) return std::unexpected(invalid("kind", "message"));
  auto buttons = buttons_from(args.value("buttons", json()));
  if (!buttons) return std::unexpected(invalid("buttons", "message"));
  const json title = args.value("title", json());
  if (!title.is_null() && !title.is_string()) return std::unexpected(invalid("title", "message"));
  if (text->get_ref<const std::string&>().size() > kMaxMessageBytes)
    return std::unexpected(too_long("message", "message", kMaxMessageBytes));
  if (title.is_string() && title.get_ref<const std::string&>().size() > kMaxTitleBytes)
    return std::unexpected(too_long("title", "message", kMaxTitleBytes));
  for (const auto& button : buttons->shown)
    if (button.label.size() > kMaxLabelBytes) return std::unexpected(too_long("buttons", "message", kMaxLabelBytes));
  MessageRequest request;
  request.text = text->get<std::string>();
  if (title.is_string()) request.title = title.get<std::string>();
  request.kind = *kind;
  request.buttons = std::move(buttons->shown);
  return std::pair{std::move(request), std::move(buttons->when_closed)};
}

std::expected<FileRequest, std::string> file_request(const json& args, bool saving) {
  const std::string command = saving ? "save" : "open";
  const json options = args.value("options", json::object());
  if (!options.is_object()) return std::unexpected(invalid("options", command));
  const json directory = options.value("directory", json(false));
  const json multiple = options.value("multiple", json(false));
  const json title = options.value("title", json());
  const json default_path = options.value("defaultPath", json());
  if (!directory.is_boolean() && !directory.is_null()) return std::unexpected(invalid("directory", command));
  if (!multiple.is_boolean() && !multiple.is_null()) return std::unexpected(invalid("multiple", command));
  if (!title.is_string() && !title.is_null()) return std::unexpected(invalid("title", command));
  if (!default_path.is_string() && !default_path.is_null()) return std::unexpected(invalid("defaultPath", command));
  if (title.is_string() && title.get_ref<const std::string&>().size() > kMaxTitleBytes)
    return std::unexpected(too_long("title", command, kMaxTitleBytes));
  auto filters = filters_from(options.value("filters", json()));
  if (!filters) return std::unexpected(invalid("filters", command));
  FileRequest request;
  request.mode = saving ? FileMode::Save : directory == true ? FileMode::OpenFolder : FileMode::Open;
  request.multiple = !saving && multiple == true;
  if (title.is_string()) request.title = title.get<std::string>();
  if (default_path.is_string()) request.default_path = default_path.get<std::string>();
  request.filters = std::move(*filters);
  return request;
}

void resolve(const std::shared_ptr<framework::InvokeResponder>& responder, const json& value) {
  if (responder) responder->resolve_json(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

void reject(const std::shared_ptr<framework::InvokeResponder>& responder, std::string text) {
  if (responder) responder->reject(std::move(text));
}

void run_message(const framework::AppHandle& app, const std::string& label, const json& args,
                 std::shared_ptr<framework::InvokeResponder> responder) {
  auto checked = message_request(args);
  if (!checked) return reject(responder, std::move(checked.error()));
  auto& [request, when_closed] = *checked;
  std::vector<std::string> labels;
  for (const auto& button : request.buttons) labels.push_back(button.label);
  show_message(app, label, std::move(request),
               [responder, labels = std::move(labels), when_closed = std::move(when_closed)](MessageOutcome outcome) {
                 if (!outcome.error.empty()) return reject(responder, std::move(outcome.error));
                 const bool known = outcome.pressed && *outcome.pressed < labels.size();
                 resolve(responder, known ? labels[*outcome.pressed] : when_closed);
               });
}

void run_file_dialog(const framework::AppHandle& app, const std::string& label, const json& args,
                     std::shared_ptr<framework::InvokeResponder> responder, bool saving) {
  auto request = file_request(args, saving);
  if (!request) return reject(responder, std::move(request.error()));
  const bool multiple = request->multiple;
  show_file_dialog(app, label, std::move(*request),
                   [responder, multiple](FileOutcome outcome) {
                     if (!outcome.error.empty()) return reject(responder, std::move(outcome.error));
                     if (outcome.paths.empty()) return resolve(responder, nullptr);
                     resolve(responder, multiple ? json(outcome.paths) : json(outcome.paths.front()));
                   });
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
      if (message) {
        run_message(app, label, args, responder);
      } else {
        run_file_dialog(app, label, args, responder, saving);
      }
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<DialogPlugin>(); }

}  // namespace qv::plugins::dialog
