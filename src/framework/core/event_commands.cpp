// "plugin:event|...": pages emit events to the whole application or to one
// window or web view, and listen to them.

#include "framework/app_core.hpp"
#include "framework/core/command_support.hpp"
#include "framework/core/groups.hpp"

namespace qv::framework::core {
namespace {

// Event names travel between pages and native code; keep them to a plain
// alphabet so they can never be mistaken for anything else.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> event_name(const Invocation& call) {
  auto value = argument(call, "event", nlohmann::json::value_t::string);
  if (!value) return std::unexpected(value.error());
  std::string name = value->get<std::string>();
  if (!valid_event_name(name))
    return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return name;
}

// The optional argument "target": the whole application when missing.
std::expected<EventTarget, std::string> event_target(const Invocation& call, bool required) {
  const nlohmann::json* args = call.payload.json();
  const auto it = args->find("target");
  if (it == args->end() || it->is_null()) {
    if (!required) return EventTarget{};
    return std::unexpected("invalid args `target` for command `" + call.command + "`: command " + call.command +
                           " missing required key target");
  }
  auto target = EventTarget::from_json(*it);
  if (!target)
    return std::unexpected("invalid args `target` for command `" + call.command +
                           "`: expected a label or {kind, label} with kind Any, AnyLabel, App, Window, Webview or "
                           "WebviewWindow");
  return *target;
}

std::string payload_text(const Invocation& call) {
  const nlohmann::json* args = call.payload.json();
  const auto it = args->find("payload");
  return it == args->end() ? "null" : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool event_command(const AppHandle& app, std::string_view command, Invocation& call) {
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
  if (!call.payload.json() || !call.payload.json()->is_object())
    return answer(call, std::unexpected("invalid args for command `" + call.command + "`: expected an object")), true;
  if (command == "listen") {
    auto name = event_name(call);
    if (!name) return answer(call, std::unexpected(name.error())), true;
    auto id = argument(call, "id", nlohmann::json::value_t::number_unsigned);
    if (!id) return answer(call, std::unexpected(id.error())), true;
    auto target = event_target(call, false);
    if (!target) return answer(call, std::unexpected(target.error())), true;
    app.core().page_listeners.add(call.webview_label, id->get<std::uint32_t>(), *name, *target);
    answer(call, *id);
  } else if (command == "unlisten") {
    auto id = argument(call, "eventId", nlohmann::json::value_t::number_unsigned);
    if (!id) return answer(call, std::unexpected(id.error())), true;
    app.core().page_listeners.remove(call.webview_label, id->get<std::uint32_t>());
    answer(call, nullptr);
  } else {
    auto name = event_name(call);
    if (!name) return answer(call, std::unexpected(name.error())), true;
    auto target = command == "emit" ? EventTarget{} : event_target(call, true);
    if (!target) return answer(call, std::unexpected(target.error())), true;
    // The event reaches every listener that hears it, the calling page's own
    // included, before the call is answered.
    app.core().events.emit_to(*target, *name, payload_text(call));
    answer(call, nullptr);
  }
  return true;
}

}  // namespace qv::framework::core
