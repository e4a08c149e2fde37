/*
 * Takes typed arguments out of a call's JSON payload and sends the command's result back. Errors
 * are returned as text ready for the page, so a command can pass them on to answer unchanged.
 */
#include "framework/core/command_support.hpp"

#include <cstdint>
#include <limits>

namespace qv::framework::core {

std::expected<nlohmann::json, std::string> argument(const Invocation& call, const std::string& key,
                                                    nlohmann::json::value_t kind) {
  const std::string prefix = "invalid args `" + key + "` for command `" + call.command + "`: ";
  const nlohmann::json* args = call.payload.json();
  if (!args)
    return std::unexpected(prefix + "command " + call.command + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
  // The object test comes first because a payload may also be an array or a plain value, on which
  // at(key) would throw.
  if (!args->is_object() || !args->contains(key))
    return std::unexpected(prefix + "command " + call.command + " missing required key " + key);
  const nlohmann::json& value = args->at(key);
  if (kind == nlohmann::json::value_t::number_unsigned) {
    // Ids are unsigned 32-bit numbers, however the page wrote them.
    const bool fits = value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                      value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) return std::unexpected(prefix + "invalid type: expected an unsigned 32-bit number");
  } else if (value.type() != kind) {
    // Kinds other than number_unsigned must equal the stored type exactly; nothing is converted,
    // so "1" is no number.
    return std::unexpected(prefix + "invalid type: expected " + nlohmann::json(kind).type_name());
  }
  return value;
}

std::expected<nlohmann::json, std::string> optional_argument(const Invocation& call, const std::string& key,
                                                             nlohmann::json::value_t kind) {
  const nlohmann::json* args = call.payload.json();
  if (args && args->is_object()) {
    const auto it = args->find(key);
    // A missing key and an explicit null both give a JSON null, so the caller tests the result
    // with is_null().
    if (it == args->end() || it->is_null()) return nullptr;
  }
  // A present value gets its type check here. A bytes payload or non-object JSON also arrives here
  // and is rejected.
  return argument(call, key, kind);
}

void answer(Invocation& call, const std::expected<nlohmann::json, std::string>& result) {
  if (!call.responder) return;
  if (result) {
    call.responder->resolve_json(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    call.responder->reject(result.error());
  }
}

}  // namespace qv::framework::core
