#pragma once
// Native message, open and save dialogs, modal to the calling window.
//
// Commands:
//   message {message, title?, kind?, buttons?}   kind "info" | "warning" |
//       "error"; buttons "Ok" | "OkCancel" | "YesNo" | "YesNoCancel" or
//       custom labels {ok?, cancel?, yes?, no?}. Answers the label of the
//       pressed button; closing the dialog counts as Cancel, or No when
//       there is no Cancel.
//   open {options: {directory?, multiple?, filters?, defaultPath?, title?}}
//       the chosen path, a list of paths (multiple), or null on cancel
//   save {options: {filters?, defaultPath?, title?}}   a path or null
// Filters are [{name, extensions: ["png", ...]}]. The dialogs run on the
// main thread without blocking it; each call is answered once, when its
// dialog closes.

#include <memory>
#include <string_view>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::dialog {

std::unique_ptr<framework::Plugin> init();

// The page script that attaches the plugin's interface to the global bridge
// object (dialog.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::dialog
