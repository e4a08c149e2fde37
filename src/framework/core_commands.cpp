// The framework's own commands, answered from the application context and the
// event bus: "plugin:app|..." and "plugin:event|...".

#include <limits>
#include <optional>

#include "framework/app_core.hpp"
#include "framework/bridge.hpp"
#include "framework/version.hpp"

namespace qv::framework {
namespace {

// The argument `key` of the call's JSON payload, or the rejection text that
// the page receives when it is missing or of the wrong kind.
std::expected<nlohmann::json, std::string> argument(const Invocation& call, const std::string& key,
                                                    nlohmann::json::value_t kind) {
  const std::string prefix = "invalid args `" + key + "` for command `" + call.command + "`: ";
  const nlohmann::json* args = call.payload.json();
  if (!args)
    return std::unexpected(prefix + "command " + call.command + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
  if (!args->is_object() || !args->contains(key))
    return std::unexpected(prefix + "command " + call.command + " missing required key " + key);
  const nlohmann::json& value = args->at(key);
  if (kind == nlohmann::json::value_t::number_unsigned) {
    // Listener ids are unsigned 32-bit numbers, however the page wrote them.
    const bool fits = value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                      value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) return std::unexpected(prefix + "invalid type: expected an unsigned 32-bit number");
  } else if (value.type() != kind) {
    return std::unexpected(prefix + "invalid type: expected " + nlohmann::json(kind).type_name());
  }
  return value;
}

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

void answer(Invocation& call, const std::expected<nlohmann::json, std::string>& result) {
  if (!call.responder) return;
  if (result) {
    call.responder->resolve_json(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    call.responder->reject(result.error());
  }
}

bool app_command(const AppHandle& app, std::string_view command, Invocation& call) {
  const Context& context = app.context();
  if (command == "name") {
    answer(call, nlohmann::json(context.product_name));
  } else if (command == "version") {
    answer(call, nlohmann::json(context.version));
  } else if (command == "identifier") {
    answer(call, nlohmann::json(context.identifier));
  } else if (command == "framework_version") {
    answer(call, nlohmann::json(std::string(kFrameworkVersion)));
  } else {
    return false;
  }
  return true;
}

bool event_command(const AppHandle& app, std::string_view command, Invocation& call) {
  if (command == "listen") {
    auto name = event_name(call);
    auto id = argument(call, "id", nlohmann::json::value_t::number_unsigned);
    if (!name) return answer(call, std::unexpected(name.error())), true;
    if (!id) return answer(call, std::unexpected(id.error())), true;
    app.core().page_listeners.add(call.webview_label, id->get<std::uint32_t>(), *name);
    answer(call, *id);
  } else if (command == "unlisten") {
    auto id = argument(call, "eventId", nlohmann::json::value_t::number_unsigned);
    if (!id) return answer(call, std::unexpected(id.error())), true;
    app.core().page_listeners.remove(call.webview_label, id->get<std::uint32_t>());
    answer(call, nullptr);
  } else if (command == "emit") {
    auto name = event_name(call);
    if (!name) return answer(call, std::unexpected(name.error())), true;
    const nlohmann::json* args = call.payload.json();
    const auto it = args->find("payload");
    const std::string payload =
        it == args->end() ? "null" : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The event reaches every listener, the calling page's own included,
    // before the call is answered.
    app.core().events.emit(*name, payload);
    answer(call, nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool handle_core_command(const AppHandle& app, std::string_view plugin, std::string_view command,
                         Invocation& call) {
  if (plugin == "app") return app_command(app, command, call);
  if (plugin == "event") return event_command(app, command, call);
  return false;
}

}  // namespace qv::framework
