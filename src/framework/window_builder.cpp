/*
 * Gathers a window's settings through chained setters and has the window backend create the window
 * from them. The setters only change the builder's own options and return the builder itself, so a
 * later call for the same option replaces the earlier value. Nothing reaches the backend before
 * build(), which has create_window run on the main thread whichever thread calls it.
 */
#include "framework/window_builder.hpp"

#include <future>

#include "framework/app_core.hpp"

namespace qv::framework {

WindowBuilder::WindowBuilder(AppHandle app, std::string label, std::string page) : app_(std::move(app)) {
  options_.label = std::move(label);
  options_.page = std::move(page);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  options_.width = width;
  options_.height = height;
  return *this;
}
WindowBuilder& WindowBuilder::center() {
  options_.centered = true;
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
  options_.resizable = on;
  return *this;
}
WindowBuilder& WindowBuilder::maximized(bool on) {
  options_.maximized = on;
  return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
  options_.visible = on;
  return *this;
}
WindowBuilder& WindowBuilder::decorations(bool on) {
  options_.decorations = on;
  return *this;
}
WindowBuilder& WindowBuilder::focused(bool on) {
  options_.focused = on;
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  options_.initialization_script = std::move(script);
  return *this;
}
WindowBuilder& WindowBuilder::data_directory(std::filesystem::path folder) {
  options_.data_directory = std::move(folder);
  return *this;
}
WindowBuilder& WindowBuilder::additional_browser_args(std::string args) {
  options_.browser_arguments = std::move(args);
  return *this;
}
WindowBuilder& WindowBuilder::drag_drop_handler(bool on) {
  options_.drag_drop_handler = on;
  return *this;
}
WindowBuilder& WindowBuilder::zoom_hotkeys(bool on) {
  options_.zoom_hotkeys = on;
  return *this;
}

std::expected<std::shared_ptr<Window>, std::string> WindowBuilder::build() const {
  AppCore& core = app_.core();
  // On the main thread the backend is called directly: waiting on the future here would block the
  // very thread that has to run the queued task.
  if (app_.on_main_thread()) return core.window_backend->create_window(options_);
  using Result = std::expected<std::shared_ptr<Window>, std::string>;
  // A std::promise can't be copied; holding it through a shared_ptr keeps the lambda below
  // copyable.
  auto promise = std::make_shared<std::promise<Result>>();
  auto result = promise->get_future();
  AppHandle app = app_;
  // The task captures copies of the handle and the options and not `this`, so it doesn't depend on
  // the builder.
  WindowOptions options = options_;
  const bool queued = app_.run_on_main_thread([app, options, promise] {
    promise->set_value(app.core().window_backend->create_window(options));
  });
  // Checked before get(), which would otherwise wait for a value that no task sets.
  if (!queued) return std::unexpected("the event loop is not running");
  try {
    return result.get();
  } catch (const std::future_error&) {
    // The task was dropped unrun: the event loop went away first.
    return std::unexpected("the event loop is not running");
  }
}

}  // namespace qv::framework
