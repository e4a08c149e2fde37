/*
 * Turns the text a page sends into a call, decides who handles it, and turns the result back into
 * text. read_page_call parses the message through read_call_envelope and checks the token, while
 * dispatch_invocation splits the command name, asks acl_allows about plugin-style names and runs
 * the handler inside guarded. Handlers tell by their return value whether they took the call, and
 * the dispatcher sends its not-found rejection only on false. Nothing is kept here between calls,
 * so the functions depend on their arguments alone.
 */
#include "framework/bridge.hpp"

#include <exception>

#include "framework/app_core.hpp"
#include "framework/log_targets.hpp"
#include "framework/protocol.hpp"
#include "framework/scripts/scripts.hpp"
#include "util/glob.hpp"
#include "util/text.hpp"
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
    // True means "taken": dispatch_invocation would otherwise follow this rejection with a second
    // one saying not found.
    return true;
  } catch (...) {
    if (call.responder) call.responder->reject("Command " + call.command + " failed");
    return true;
  }
}

}  // namespace

namespace {

bool context_matches(ExecutionContext context, const PageSource& pages, std::string_view page_url) {
  switch (context) {
    case ExecutionContext::Local:
      return is_app_origin_url(pages, page_url);
  }
  // Reached only for a context value without a case above. An entry with such a context matches no
  // page, whether it is a grant or a denial, so a new ExecutionContext needs its own case to have
  // any effect.
  return false;
}

// An empty pattern list matches nothing, so an entry that lists only windows is never matched
// through its web views.
bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns)
    if (util::glob_match(pattern, label)) return true;
  return false;
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, const PageSource& pages, std::string_view page_url,
                       std::string_view window_label, std::string_view webview_label) {
  for (const auto& grant : grants) {
    if (!context_matches(grant.context, pages, page_url)) continue;
    // One of the two labels is enough: an entry with windows {"main"} and no webviews covers each
    // web view inside the window "main".
    if (any_glob(grant.windows, window_label) || any_glob(grant.webviews, webview_label)) return true;
  }
  return false;
}

}  // namespace

bool acl_allows(const PermissionTable& table, const PageSource& pages, std::string_view invoke_name,
                std::string_view page_url,
                std::string_view window_label, std::string_view webview_label) {
  const auto allowed = table.allowed.find(invoke_name);
  if (allowed == table.allowed.end()) return false;
  if (!any_grant_matches(allowed->second, pages, page_url, window_label, webview_label)) return false;
  // Denials are matched by the same rules as grants, so a denial for another window leaves this
  // call allowed, while one that matches outweighs any number of grants.
  const auto denied = table.denied.find(invoke_name);
  return denied == table.denied.end() || !any_grant_matches(denied->second, pages, page_url, window_label, webview_label);
}

namespace {

// The value of the four hex digits at `at`, or -1.
int hex4(std::string_view text, std::size_t at) {
  // The range check lives here so that callers may pass a position at or past the end. The -1
  // falls in neither surrogate range, so a failed read is never taken for a surrogate.
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    // For "d83d" the value goes 13, 216, 3459, 55357, which is 0xD83D.
    value = value * 16 + digit;
  }
  return value;
}

bool high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every "\uXXXX" escape of a lone surrogate replaced by
// "\ufffd". A backslash outside a string is no JSON anyway, so escapes can
// be found without following the strings.
std::string without_lone_surrogates(std::string_view text, bool& replaced) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const int unit = hex4(text, i + 2);
    if (high_surrogate(unit) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        low_surrogate(hex4(text, i + 8))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (high_surrogate(unit) || low_surrogate(unit)) {
      out.append("\\ufffd");
      replaced = true;
      i += 6;
    } else {
      // Either a normal escape, whose digits are then copied as plain characters, or a malformed
      // one, which is left for the JSON parser to refuse.
      out.append(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

}  // namespace

CallEnvelope read_call_envelope(std::string_view text) {
  CallEnvelope envelope;
  envelope.value = nlohmann::json::parse(text, nullptr, false);
  // Well-formed messages end here, without the copy and scan that the repair below needs.
  if (!envelope.value.is_discarded()) return envelope;
  std::string lossy = util::is_valid_utf8(text) ? std::string(text) : util::utf8_lossy(text);
  envelope.replaced = lossy != text;
  const std::string repaired = without_lone_surrogates(lossy, envelope.replaced);
  // A second parse makes sense only if the repair changed something; otherwise the same text would
  // fail again.
  if (envelope.replaced) envelope.value = nlohmann::json::parse(repaired, nullptr, false);
  if (envelope.value.is_discarded()) envelope.replaced = false;
  return envelope;
}

std::optional<PageCall> read_page_call(std::string_view text, std::string_view token) {
  auto [envelope, replaced] = read_call_envelope(text);
  if (!envelope.is_object()) return std::nullopt;
  const auto given_token = envelope.find("token");
  const auto cmd = envelope.find("cmd");
  // The type is tested before get_ref, which throws on a value that is not a string. A missing
  // token, a mistyped one and a wrong one all give the same empty result.
  if (given_token == envelope.end() || !given_token->is_string() || given_token->get_ref<const std::string&>() != token)
    return std::nullopt;
  if (cmd == envelope.end() || !cmd->is_string()) return std::nullopt;
  PageCall call;
  call.command = cmd->get<std::string>();
  call.replaced = replaced;
  // A string under "raw" wins over "payload". When neither is usable, or the payload is null, the
  // call keeps its default empty object.
  if (const auto raw = envelope.find("raw"); raw != envelope.end() && raw->is_string()) {
    call.raw_base64 = raw->get<std::string>();
  } else if (const auto payload = envelope.find("payload"); payload != envelope.end() && !payload->is_null()) {
    call.payload = std::move(*payload);
  }
  if (const auto id = envelope.find("id"); id != envelope.end()) call.id = std::move(*id);
  return call;
}

std::vector<std::string> app_page_scripts(const AppCore& core, const std::string& token,
                                          const std::string& initialization_script) {
  const nlohmann::json config = {{"token", token},
                                 {"origin", std::string(core.context.pages.origin())},
                                 {"globalBridge", core.context.global_bridge}};
  std::string core_script(scripts::kCore);
  const auto at = core_script.find(scripts::kBridgeConfigMarker);
  // The dumped JSON is also a valid JavaScript object literal, with quotes in the values escaped,
  // so it can take the marker's place in the source.
  if (at != std::string::npos) core_script.replace(at, scripts::kBridgeConfigMarker.size(), config.dump());
  std::vector<std::string> scripts{std::move(core_script)};
  for (const auto& plugin : core.plugins) {
    std::string script = plugin->init_script();
    if (!script.empty()) scripts.push_back(std::move(script));
  }
  if (!initialization_script.empty()) scripts.push_back(initialization_script);
  return scripts;
}

std::string answer_text(const InvokeResult& result) {
  std::string text;
  text.reserve(result.body.size() + 1);
  text.push_back(result.ok ? '1' : '0');
  text += util::is_valid_utf8(result.body) ? result.body : util::utf8_lossy(result.body);
  return text;
}

void dispatch_invocation(const AppHandle& app, Invocation call) {
  const std::string_view name = call.command;
  if (!name.starts_with(kPluginPrefix)) {
    const auto& handler = app.core().invoke_handler;
    // An unset handler counts as not taken, and so does one that returns false; the handler must
    // not have answered the call in that case.
    const bool taken = handler && guarded(call, [&] { return handler(app, call); });
    if (!taken) reject_not_found(call);
    return;
  }

  // "plugin:event|listen" leaves "event|listen" here; the bar at index 5 splits it into the plugin
  // "event" and the command "listen".
  const std::string_view rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    reject_not_found(call);
    return;
  }
  // Refused before anything runs, and quietly: a page asking for what it may
  // not have is the page's business, not the shell's.
  if (!acl_allows(app.context().permissions, app.context().pages, name, call.page_url, call.window_label, call.webview_label)) {
    if (call.responder) call.responder->reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  // Both parts are views into call.command, so a handler that moves the call away must not read
  // them afterwards.
  const std::string_view plugin_name = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);
  const bool taken = guarded(call, [&] {
    // Core commands are asked first, so a plugin sharing a core group's name sees only the
    // commands that the core returns false for.
    if (handle_core_command(app, plugin_name, command, call)) return true;
    Plugin* plugin = app.plugin(plugin_name);
    return plugin && plugin->on_command(app, command, call);
  });
  if (!taken) reject_not_found(call);
}

}  // namespace qv::framework
