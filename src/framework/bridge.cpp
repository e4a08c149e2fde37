#include "framework/bridge.hpp"

#include <exception>

#include "framework/app_core.hpp"
#include "framework/log_targets.hpp"
#include "framework/protocol.hpp"
#include "util/glob.hpp"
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

namespace {

bool context_matches(ExecutionContext context, std::string_view page_url) {
  switch (context) {
    case ExecutionContext::Local:
      return is_app_origin_url(page_url);
  }
  return false;
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns)
    if (util::glob_match(pattern, label)) return true;
  return false;
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view page_url, std::string_view window_label,
                       std::string_view webview_label) {
  for (const auto& grant : grants) {
    if (!context_matches(grant.context, page_url)) continue;
    if (any_glob(grant.windows, window_label) || any_glob(grant.webviews, webview_label)) return true;
  }
  return false;
}

}  // namespace

bool acl_allows(const PermissionTable& table, std::string_view invoke_name, std::string_view page_url,
                std::string_view window_label, std::string_view webview_label) {
  const auto allowed = table.allowed.find(invoke_name);
  if (allowed == table.allowed.end()) return false;
  if (!any_grant_matches(allowed->second, page_url, window_label, webview_label)) return false;
  const auto denied = table.denied.find(invoke_name);
  return denied == table.denied.end() || !any_grant_matches(denied->second, page_url, window_label, webview_label);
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
  // Refused before anything runs, and quietly: a page asking for what it may
  // not have is the page's business, not the shell's.
  if (!acl_allows(app.context().permissions, name, call.page_url, call.window_label, call.webview_label)) {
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
