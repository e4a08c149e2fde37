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
// save. Only a size and place that leave the window usable are restored
// (see `restorable`).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/window.hpp"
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

// The smallest saved size that is given back: a window of a few pixels is
// of no use to anybody, and the user cannot find it to make it larger.
inline constexpr framework::PhysicalSize kMinRestoredSize{100, 100};
// The largest size given back when the desktop names no monitor to measure
// it against; larger ones are no size that the user gave a window.
inline constexpr framework::PhysicalSize kMaxRestoredSizeWithoutMonitors{8192, 8192};
// A saved place is given back only when the window's title bar, its top
// band of this height, shows on a monitor at least kMinGrip of it: enough
// to see the window and to drag it back.
inline constexpr std::uint32_t kTitleBarHeight = 32;
inline constexpr framework::PhysicalSize kMinGrip{64, 16};

struct Restorable {
  std::optional<framework::PhysicalSize> size;
  std::optional<framework::PhysicalPosition> position;
};

// Which of a saved size (of the content area) and place (of the outer
// top-left corner) a window gets back, given the window's current outer size
// and the desktop's monitors (none when the desktop names none). A size is
// given back when it is at least kMinRestoredSize and fits on some monitor
// (without monitors: is at most kMaxRestoredSizeWithoutMonitors); a place
// when the title bar of the window, at the size it will have, shows on a
// monitor at least kMinGrip of it (without monitors: always).
Restorable restorable(std::optional<framework::PhysicalSize> saved_size,
                      std::optional<framework::PhysicalPosition> saved_position,
                      framework::PhysicalSize current_size, std::span<const framework::MonitorArea> monitors);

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
