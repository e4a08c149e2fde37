#pragma once
// What the dialog plugin asks of the system's dialogs. The plugin reads and
// checks a call's arguments (dialog.cpp); each system shows the checked
// request in its own dialogs (dialog_gtk.cpp, dialog_win32.cpp) and reports
// how the dialog ended. Only the plugin includes this header.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace qv::plugins::dialog {

enum class Kind { Info, Warning, Error };

// What a button stands for, for systems whose message boxes only know the
// standard buttons.
enum class Role { Ok, Cancel, Yes, No };

struct Button {
  Role role;
  std::string label;
};

struct MessageRequest {
  std::string text;
  std::optional<std::string> title;
  Kind kind = Kind::Info;
  // In the order they are shown; the last is the default (affirmative) one.
  std::vector<Button> buttons;
};

struct FileFilter {
  std::optional<std::string> name;
  // Without the dot; "*" stands for every file.
  std::vector<std::string> extensions;
};

enum class FileMode { Open, OpenFolder, Save };

struct FileRequest {
  FileMode mode = FileMode::Open;
  bool multiple = false;  // only for Open and OpenFolder
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// How a message dialog ended: the index of the pressed button, none when it
// was closed without one; or, with `error` set, why no dialog was shown.
struct MessageOutcome {
  std::optional<std::size_t> pressed;
  std::string error;
};
using MessageDone = std::function<void(MessageOutcome)>;

// How a file dialog ended: the chosen paths (UTF-8), none when it was
// cancelled; or, with `error` set, why no dialog was shown.
struct FileOutcome {
  std::vector<std::string> paths;
  std::string error;
};
using FileDone = std::function<void(FileOutcome)>;

// Both are called on the main thread and return at once; the dialog is
// modal to the window labelled `window_label` (to none when it has gone)
// and calls `done` exactly once, on the main thread, when it closes.
void show_message(const framework::AppHandle& app, const std::string& window_label, MessageRequest request,
                  MessageDone done);
void show_file_dialog(const framework::AppHandle& app, const std::string& window_label, FileRequest request,
                      FileDone done);

}  // namespace qv::plugins::dialog
