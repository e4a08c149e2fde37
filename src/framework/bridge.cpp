#include "framework/bridge.hpp"

#include <exception>

#include "framework/app_core.hpp"
#include "framework/log_targets.hpp"
#include "logging/log.hpp"

namespace qv::framework {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

void reject_not_found(Invocation& call) {
  if (call.responder) call.responder->reject("Command " + call.command + " not found");
}

// Runs a handler so that no exception leaves the bridge: a throwing command
// is answered with its message instead.
template <class Fn>
bool guarded(Invocation& call, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    log::error(target::kBridge, "command failed with an exception", {{"command", call.command}, {"error", e.what()}});
    if (call.responder) call.responder->reject(std::string("Command ") + call.command + " failed: " + e.what());
    return true;
  } catch (...) {
    if (call.responder) call.responder->reject("Command " + call.command + " failed");
    return true;
  }
}

}  // namespace

bool acl_allows(const AppHandle& /*app*/, std::string_view /*invoke_name*/, const std::string& /*window_label*/,
                const std::string& /*webview_label*/) {
  return true;
}

void dispatch_invocation(const AppHandle& app, Invocation call) {
  const std::string_view name = call.command;
  if (!name.starts_with(kPluginPrefix)) {
    const auto& handler = app.core().invoke_handler;
    const bool taken = handler && guarded(call, [&] { return handler(app, call); });
    if (!taken) reject_not_found(call);
    return;
  }

  const std::string_view rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    reject_not_found(call);
    return;
  }
  if (!acl_allows(app, name, call.window_label, call.webview_label)) {
    if (call.responder) call.responder->reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  const std::string_view plugin_name = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);
  const bool taken = guarded(call, [&] {
    if (handle_core_command(app, plugin_name, command, call)) return true;
    Plugin* plugin = app.plugin(plugin_name);
    return plugin && plugin->on_command(app, command, call);
  });
  if (!taken) reject_not_found(call);
}

}  // namespace qv::framework
