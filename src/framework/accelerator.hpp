#pragma once
// Keyboard shortcuts as pages write them ("CmdOrCtrl+Shift+Q"): the
// modifiers and the key, before a backend turns them into its toolkit's form.

#include <optional>
#include <string>
#include <string_view>

namespace qv::framework {

struct Accelerator {
  bool control = false;  // "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control"
  bool shift = false;    // "Shift"
  bool alt = false;      // "Alt", "Option"
  bool super = false;    // "Super", "Cmd", "Command", "Meta"
  // The last part as written: a character, a key name or "F1".."F24"; which
  // keys exist is the backend's business.
  std::string key;
  // The key in lower case, for the backends' name tables.
  std::string key_lower;
};

// Splits a shortcut at "+"; nothing when a modifier is unknown or the key is
// missing.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace qv::framework
