// The Win32 window backend: creates top-level windows with their content
// (the web view, made by the content factory) and delivers events and
// channel messages to the pages.

#include <windows.h>

#include <thread>

#include "framework/app_core.hpp"
#include "framework/backend_common.hpp"
#include "framework/log_targets.hpp"
#include "framework/random_text.hpp"
#include "framework/win32/win32_window.hpp"
#include "logging/log.hpp"
#include "platform/win32/win32_support.hpp"

namespace qv::framework {
namespace {

class Win32Backend final : public CoreWindowBackend {
 public:
  explicit Win32Backend(std::weak_ptr<AppCore> core) : CoreWindowBackend(std::move(core)) {}

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) override;
 private:
  void deliver_now(Window& window, const char* kind, const std::string& key, const std::string& text,
                   const std::string& target) override;
  void destroy_now(Window& window) override { static_cast<Win32WindowImpl&>(window).destroy_now(); }
};

std::expected<std::shared_ptr<Window>, std::string> Win32Backend::create_window(const WindowOptions& options) {
  auto core = core_.lock();
  if (!core) return std::unexpected("the application is gone");
  if (options.label.empty()) return std::unexpected("a window needs a label");
  {
    std::lock_guard lock(core->windows_mutex);
    if (core->windows.contains(options.label))
      return std::unexpected("a window with label `" + options.label + "` already exists");
  }

  auto window = std::make_shared<Win32WindowImpl>(core_, options.label, random_hex(16));
  const std::string title = options.title.empty() ? core->context.product_name : options.title;
  if (auto made = window->create(options, platform::win32::widen(title)); !made) return std::unexpected(made.error());

  {
    std::lock_guard lock(core->windows_mutex);
    core->windows.emplace(options.label, window);
  }
  if (const auto& factory = window_content_factory()) window->set_content(factory(core, *window, options));
  // Plugins hear of the window before it is shown, so that what they change
  // (a restored size and place, for one) is how the window first appears.
  core->notify_window_created(AppHandle(core), *window);
  if (options.visible) window->show_first();
  log::debug(target::kWindow, "window created", {{"label", options.label}, {"page", options.page}});
  return window;
}

void Win32Backend::deliver_now(Window& window, const char* kind, const std::string& key, const std::string& text,
                               const std::string& target) {
  if (WindowContent* content = static_cast<Win32WindowImpl&>(window).content())
    content->deliver(kind, key, text, target);
}

}  // namespace

std::unique_ptr<WindowBackend> make_window_backend(std::weak_ptr<AppCore> core) {
  return std::make_unique<Win32Backend>(std::move(core));
}

}  // namespace qv::framework
