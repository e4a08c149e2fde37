#pragma once
// Saves the size, position and other state of windows and restores it when
// a window with the same label is created again.
//
// The state lives in one JSON file in the application's configuration folder
// (the roaming application-data folder joined with the application's
// identifier), an object from window label to that window's record:
//   {"main":{"width":1200,"height":800,"x":40,"y":30,"maximized":false,"fullscreen":false}}
// Sizes (of the content area) and positions (of the outer top-left corner)
// are physical pixels. The file is replaced atomically on every save.
//
// The file is read once, at the first restore or save. Anything other than a
// regular file of that shape (a folder, a FIFO, a device, a huge or deeply
// nested file, records holding anything but numbers and booleans) counts as
// no saved state, with a warning in the log, and is replaced by the next
// save. A saved size that fits on no monitor is not restored.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::window_state {

inline constexpr std::string_view kPluginName = "window-state";
inline constexpr std::string_view kStateFileName = ".window-state.json";

// Which parts of a window's state are saved and restored. Visibility and
// decorations keep their bit numbers but are neither saved nor restored
// here: a window shows itself and its frame as its creator asks.
enum StateFlags : unsigned {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
};

struct Options {
  // What a window gets back when it is created.
  unsigned flags = kSize | kPosition | kMaximized | kFullscreen;
  std::vector<std::string> denylist;  // window labels never saved or restored
};

std::unique_ptr<framework::Plugin> init(Options options);

// Saves the state of the application's open windows, except the denylisted
// ones, with `flags`; records of windows that are not open stay as they are.
// An error when the plugin is not registered or the file cannot be written.
std::expected<void, std::string> save_window_state(const framework::AppHandle& app, unsigned flags);

// The state file of the application.
std::expected<std::filesystem::path, std::string> state_file_path(const framework::AppHandle& app);

// The page script that attaches the plugin's interface to the global bridge
// object (window_state.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::window_state
