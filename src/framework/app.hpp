#pragma once
// The application: a builder that collects plugins, the invoke handler and the
// set-up hook; the built application with its event loop; and the handle that
// every other part of the program uses to reach the running application.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context.hpp"
#include "framework/event_loop.hpp"
#include "framework/events.hpp"
#include "framework/invoke.hpp"
#include "framework/plugin.hpp"
#include "framework/resources.hpp"
#include "framework/state.hpp"

namespace qv::framework {

enum class RunEventKind { Ready, ExitRequested, Exit };

struct AppCore;
class Window;

// A cheap, copyable reference to the running application, usable from any
// thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <class T>
  bool manage(std::shared_ptr<T> value) const { return state().manage<T>(std::move(value)); }
  template <class T>
  std::shared_ptr<T> try_state() const { return state().try_get<T>(); }

  const Context& context() const;
  StateManager& state() const;
  EventBus& events() const;
  // Native objects that pages hold by id.
  ResourceTable& resources() const;

  // Emits to native listeners and to pages.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  EventId listen(std::string event, EventHandler handler) const;
  EventId once(std::string event, EventHandler handler) const;
  void unlisten(EventId id) const;

  // The channel "__CHANNEL__:<id>" that a page in `webview_label` created.
  Channel channel(const std::string& webview_label, std::uint32_t id) const;

  // The open window with this label, or null.
  std::shared_ptr<Window> get_window(std::string_view label) const;
  // Every open window, ordered by label.
  std::vector<std::shared_ptr<Window>> windows() const;

  bool run_on_main_thread(MainTask task) const;
  bool on_main_thread() const;
  // Ends the event loop; the run-event handler then sees Exit. Closing the
  // window labelled "main" does the same with code 0: it is the window that
  // the application lives in.
  void exit(int code) const;

  // Plugin names in registration order.
  std::vector<std::string> plugin_names() const;
  Plugin* plugin(std::string_view name) const;

  AppCore& core() const { return *core_; }
  // For objects that the application itself keeps (resources, native
  // callbacks): a reference that does not keep the application alive.
  std::weak_ptr<AppCore> weak_core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;
using RunEventHandler = std::function<void(const AppHandle& app, RunEventKind event)>;

class App {
 public:
  explicit App(AppHandle handle) : handle_(std::move(handle)) {}
  const AppHandle& handle() const { return handle_; }

  // Runs the event loop on the calling (main) thread. Never returns: when the
  // loop ends the handler sees Exit and the process ends with the loop's code.
  [[noreturn]] void run(RunEventHandler handler);
  // Same, but returns the exit code instead of ending the process (tests).
  int run_return(RunEventHandler handler);

 private:
  AppHandle handle_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);

  // Plugin names in registration order, before the application is built.
  std::vector<std::string> plugin_names() const;

  // Creates the event loop, initialises the plugins in order and runs the
  // set-up hook. Errors carry the framework's cause.
  std::expected<App, std::string> build(Context context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
};

}  // namespace qv::framework
