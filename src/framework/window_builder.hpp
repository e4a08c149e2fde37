#pragma once
// Builds a window with its web view. The builder only collects options; the
// window backend creates the window on the main thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace qv::framework {

struct WindowOptions {
  std::string label;
  // A page of the application's own origin, such as "/" or "/loading".
  std::string page = "/";
  // Empty: the application's product name.
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  bool centered = false;
  bool resizable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool focused = true;
  // Runs in the top frame on every page load, before the page's scripts.
  std::string initialization_script;
  // Where the web view keeps its data (local storage, caches); empty for the
  // backend's default folder.
  std::filesystem::path data_directory;
  // Extra arguments for the browser engine. Each backend maps what it can to
  // its engine's settings; on WebKitGTK loopback hosts never use a proxy.
  std::string browser_arguments;
  // When on, the framework takes files dropped on the web view and reports
  // them as FileDrop window events; when off the page handles drops itself.
  bool drag_drop_handler = true;
  // When on, Ctrl with +, - and 0 zooms the page.
  bool zoom_hotkeys = false;
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, std::string page);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& center();
  WindowBuilder& resizable(bool on);
  WindowBuilder& maximized(bool on);
  WindowBuilder& visible(bool on);
  WindowBuilder& decorations(bool on);
  WindowBuilder& focused(bool on);
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& data_directory(std::filesystem::path folder);
  // Replaces any earlier value.
  WindowBuilder& additional_browser_args(std::string args);
  WindowBuilder& drag_drop_handler(bool on);
  WindowBuilder& zoom_hotkeys(bool on);

  const WindowOptions& options() const { return options_; }

  // Creates the window on the main thread and returns its handle, or the
  // framework's error text. Callable from any thread; from another thread it
  // waits until the main thread has created the window, so it must not be
  // called from a thread that the main thread is waiting for.
  std::expected<std::shared_ptr<Window>, std::string> build() const;

 private:
  AppHandle app_;
  WindowOptions options_;
};

}  // namespace qv::framework
