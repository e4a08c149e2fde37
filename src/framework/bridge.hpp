#pragma once
// The command bridge's routing, shared by every backend: a call from a page
// of the application's own origin goes to the framework's core commands, to
// a plugin or to the application's invoke handler, and is answered once.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace qv::framework {

struct AppCore;

// The permission check for plugin and core commands ("plugin:<name>|<cmd>"),
// the one place where the permission table decides. A call is allowed when
// the table grants `invoke_name` to the calling page's execution context and
// to its window label or web-view label (glob patterns, case-sensitive), and
// no denial of the table matches the call.
bool acl_allows(const PermissionTable& table, const PageSource& pages, std::string_view invoke_name,
                std::string_view page_url,
                std::string_view window_label, std::string_view webview_label);

// Routes one call and sees that it is answered: names without a plugin part
// go to the application's invoke handler, "plugin:<name>|<command>" to the
// framework's core commands or to that plugin after the permission check.
// A call that the table does not allow is rejected with "Command {name} not
// allowed by ACL" before anything runs; a call that passes but that nobody
// takes with "Command {name} not found".
void dispatch_invocation(const AppHandle& app, Invocation call);

// A call as a page's bridge script sends it: one JSON text. A string that
// the page cut in the middle of a UTF-16 surrogate pair (half an emoji)
// arrives as a lone escape such as "\ud83d", which names no character and
// makes the whole text unreadable to a strict JSON reader. Such escapes, and
// bytes that are not UTF-8, are read as U+FFFD, as the web's own conversions
// to UTF-8 do; `replaced` says whether that happened. `value` is discarded
// when the text is no JSON at all.
struct CallEnvelope {
  nlohmann::json value;
  bool replaced = false;
};
CallEnvelope read_call_envelope(std::string_view text);

// A call of a page's bridge script, read from its message and checked
// against the web view's token: the token is known only to the bridge
// script of that web view's top frame, so no other frame can place calls in
// the page's name. Every backend reads calls through this one function.
struct PageCall {
  std::string command;
  // The arguments, when no raw byte body came.
  nlohmann::json payload = nlohmann::json::object();
  // A raw byte body, as the Base64 text that carried it.
  std::optional<std::string> raw_base64;
  // The call's number, on transports that match answers to calls by it;
  // null when the message carries none.
  nlohmann::json id;
  // Whether the text held what is not valid Unicode (see read_call_envelope).
  bool replaced = false;
};
// Nothing when the message is no call, or not one with this token.
std::optional<PageCall> read_page_call(std::string_view text, std::string_view token);

// The scripts that every page of the application's own origin runs before
// its own, in this order: the core bridge (configured with the web view's
// token), the plugins' scripts and the window's initialization script.
std::vector<std::string> app_page_scripts(const AppCore& core, const std::string& token,
                                          const std::string& initialization_script);

// The one text that carries an answer back to the page's bridge script: "1"
// and the JSON answer, or "0" and the error text, as valid UTF-8.
std::string answer_text(const InvokeResult& result);

// The framework's own commands: events ("plugin:event|..."), the
// application's identity ("plugin:app|...") and window actions and queries
// ("plugin:window|...", on the calling window unless the argument "label"
// names another). False when `plugin` names none.
bool handle_core_command(const AppHandle& app, std::string_view plugin, std::string_view command,
                         Invocation& call);

}  // namespace qv::framework
