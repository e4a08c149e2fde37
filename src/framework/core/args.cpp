/*
 * Reads and checks the arguments of a core command, sends its answer, and moves work to the main
 * thread. argument and optional_argument look a key up in the JSON payload and pass the value to
 * check_kind; failures come back as finished rejection texts, which a command can hand straight to
 * answer. on_main_thread may take the call over, so a command reads nothing from it afterwards.
 */
#include "framework/core/args.hpp"

#include <limits>
#include <memory>

namespace qv::framework::core {
namespace {

std::string prefix(const Invocation& call, const std::string& key) {
  return "invalid args `" + key + "` for command `" + call.command + "`: ";
}

std::expected<void, std::string> check_kind(const Invocation& call, const std::string& key,
                                            const nlohmann::json& value, nlohmann::json::value_t kind) {
  // A whole number is required, so 5 passes while 5.0, which is parsed as a float, does not. An
  // unsigned value above the signed 64-bit range turns negative in the conversion and fails the
  // test for >= 0.
  if (kind == nlohmann::json::value_t::number_unsigned) {
    // Ids are unsigned 32-bit numbers, however the page wrote them.
    const bool fits = value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                      value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) return std::unexpected(prefix(call, key) + "invalid type: expected an unsigned 32-bit number");
  } else if (kind == nlohmann::json::value_t::number_float) {
    if (!value.is_number()) return std::unexpected(prefix(call, key) + "invalid type: expected a number");
  } else if (value.type() != kind) {
    // A JSON value built from the kind alone supplies the name for the message, for example
    // "string" or "boolean".
    return std::unexpected(prefix(call, key) + "invalid type: expected " + nlohmann::json(kind).type_name());
  }
  return {};
}

}  // namespace

std::expected<nlohmann::json, std::string> argument(const Invocation& call, const std::string& key,
                                                    nlohmann::json::value_t kind) {
  const nlohmann::json* args = call.payload.json();
  if (!args)
    return std::unexpected(prefix(call, key) + "command " + call.command + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
  // A key that is present with null passes this test and is reported by check_kind as a wrong
  // type, not as missing.
  if (!args->is_object() || !args->contains(key))
    return std::unexpected(prefix(call, key) + "command " + call.command + " missing required key " + key);
  const nlohmann::json& value = args->at(key);
  if (auto ok = check_kind(call, key, value, kind); !ok) return std::unexpected(ok.error());
  return value;
}

std::expected<std::optional<nlohmann::json>, std::string> optional_argument(const Invocation& call,
                                                                            const std::string& key,
                                                                            nlohmann::json::value_t kind) {
  const nlohmann::json* args = call.payload.json();
  // A bytes payload or JSON that is no object counts as "not given" here, whereas argument rejects
  // both.
  if (!args || !args->is_object()) return std::optional<nlohmann::json>();
  const auto it = args->find(key);
  if (it == args->end() || it->is_null()) return std::optional<nlohmann::json>();
  if (auto ok = check_kind(call, key, *it, kind); !ok) return std::unexpected(ok.error());
  return std::optional<nlohmann::json>(*it);
}

std::string invalid_argument(const Invocation& call, const std::string& key, const std::string& why) {
  return prefix(call, key) + why;
}

void answer(Invocation& call, const std::expected<nlohmann::json, std::string>& result) {
  if (!call.responder) return;
  if (result) {
    // The replace handler writes U+FFFD for invalid UTF-8 in a string; the default handler would
    // throw instead of answering.
    call.responder->resolve_json(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    call.responder->reject(result.error());
  }
}

void on_main_thread(const AppHandle& app, Invocation& call, std::function<void(Invocation&)> body) {
  if (app.on_main_thread()) {
    body(call);
    return;
  }
  // std::function needs a copyable callable, so the queued lambda shares the call through a
  // pointer. From here on the caller's `call` is moved from.
  auto moved = std::make_shared<Invocation>(std::move(call));
  // Kept apart so that the page can still be answered when the queue refuses the work.
  auto responder = moved->responder;
  const bool queued = app.run_on_main_thread([moved, body = std::move(body)] { body(*moved); });
  if (!queued && responder) responder->reject("the event loop is not running");
}

}  // namespace qv::framework::core
