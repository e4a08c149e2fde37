#include "framework/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/app_core.hpp"
#include "framework/window.hpp"
#include "framework/window_builder.hpp"
#include "platform/exit_handlers.hpp"

namespace qv::framework {

const Context& AppHandle::context() const { return core_->context; }
StateManager& AppHandle::state() const { return core_->state; }
EventBus& AppHandle::events() const { return core_->events; }
ResourceTable& AppHandle::resources() const { return core_->resources; }

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  core_->events.emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
EventId AppHandle::listen(std::string event, EventHandler handler) const {
  return core_->events.listen(std::move(event), std::move(handler));
}
EventId AppHandle::once(std::string event, EventHandler handler) const {
  return core_->events.once(std::move(event), std::move(handler));
}
void AppHandle::unlisten(EventId id) const { core_->events.unlisten(id); }

Channel AppHandle::channel(const std::string& webview_label, std::uint32_t id) const {
  std::weak_ptr<AppCore> weak = core_;
  return Channel(id, [weak, webview_label](std::uint32_t channel_id, const std::string& json_text) {
    auto core = weak.lock();
    return core && core->channel_sink && core->channel_sink(webview_label, channel_id, json_text);
  });
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  auto it = core_->windows.find(label);
  return it == core_->windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
  std::lock_guard lock(core_->windows_mutex);
  std::vector<std::shared_ptr<Window>> list;
  for (const auto& [label, window] : core_->windows) list.push_back(window);
  return list;
}

bool AppHandle::run_on_main_thread(MainTask task) const { return core_->loop->post(std::move(task)); }
bool AppHandle::on_main_thread() const { return core_->loop->on_loop_thread(); }
void AppHandle::exit(int code) const { core_->loop->quit(code); }

std::vector<std::string> AppHandle::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : core_->plugins) names.emplace_back(p->name());
  return names;
}

Plugin* AppHandle::plugin(std::string_view name) const {
  for (const auto& p : core_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

int App::run_return(RunEventHandler handler) {
  const AppHandle& app = handle_;
  for (auto& p : app.core().plugins) p->on_run_event(app, RunEventKind::Ready);
  if (handler) handler(app, RunEventKind::Ready);
  const int code = app.core().loop->run();
  // The application's handler hears of the exit first (it stops what the
  // application started, such as its server); the plugins then let go of
  // their own things, in registration order.
  if (handler) handler(app, RunEventKind::Exit);
  for (auto& p : app.core().plugins) p->on_run_event(app, RunEventKind::Exit);
  // Windows that are still open go now, on the main thread, while the
  // toolkit is still there to destroy them.
  app.core().shutting_down.store(true);
  app.core().window_backend->shutdown();
  return code;
}

void App::run(RunEventHandler handler) {
  const int code = run_return(std::move(handler));
  // Nothing the application holds is torn down: worker threads may still be
  // running. Handlers registered with platform::run_at_process_exit (the log
  // writer's flush, the server's process-group kill) still run.
  std::fflush(nullptr);
  platform::end_process_now(code);
}

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.emplace_back(p->name());
  return names;
}

std::expected<App, std::string> Builder::build(Context context) {
  auto core = std::make_shared<AppCore>();
  core->context = std::move(context);
  core->loop = make_event_loop();
  if (!core->loop) return std::unexpected("failed to create the event loop");
  core->window_backend = make_window_backend(core);
  std::weak_ptr<AppCore> weak = core;
  core->channel_sink = [weak](const std::string& webview_label, std::uint32_t id, const std::string& json_text) {
    auto alive = weak.lock();
    return alive && alive->window_backend->deliver_channel(webview_label, id, json_text);
  };
  core->events.set_page_sink([weak](const EventTarget& target, std::string_view event, const std::string& payload_json) {
    auto alive = weak.lock();
    if (!alive) return;
    const std::string target_json = target.to_json().dump();
    for (const auto& label : alive->page_listeners.webviews_listening(event, target))
      alive->window_backend->deliver_event(label, std::string(event), target_json, payload_json);
  });
  core->plugins = std::move(plugins_);
  core->invoke_handler = std::move(invoke_handler_);
  AppHandle handle(core);
  // SIGINT and SIGTERM take the exit path from here on: a signal that comes
  // while the set-up hook runs, before the loop does, is served as soon as
  // the loop starts instead of killing the process outright.
  core->loop->on_termination_signal([weak] {
    if (auto alive = weak.lock()) AppHandle(alive).exit(0);
  });
  for (auto& p : core->plugins) p->initialize(handle, core->context.settings_for(std::string(p->name())));
  // The configured windows that are marked to be created open now, after the
  // plugins (which hear of each window) and before the set-up hook (which
  // may look them up). The others are the program's to make.
  for (const auto& entry : core->context.windows) {
    if (!entry.create) continue;
    WindowBuilder window(handle, entry.label, entry.url);
    window.inner_size(entry.width, entry.height);
    if (entry.title) window.title(*entry.title);
    if (auto built = window.build(); !built)
      return std::unexpected("failed to create the configured window `" + entry.label + "`: " + built.error());
  }
  if (setup_) {
    if (auto done = setup_(handle); !done) return std::unexpected(done.error());
  }
  return App(std::move(handle));
}

}  // namespace qv::framework
