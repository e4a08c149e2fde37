// Fuzzes the taking of command arguments from an invocation's payload: every
// JSON argument type, required and optional, and the channel value. Each
// refusal must be one of the documented argument texts; nothing may crash.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/lib/argument_values.hpp"

namespace {

using namespace qv::shell;
using commands::take_json;

void require(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void take(const qv::framework::InvokePayload& payload, std::string_view key) {
  constexpr std::string_view kCommand = "fuzz_command";
  auto value = take_json<T>(kCommand, key, payload);
  if (value) return;
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `fuzz_command`: ";
  require(value.error().starts_with(prefix));
  require(value.error().size() > prefix.size());
  if (payload.is_raw()) require(value.error() == prefix + commands::bytes_payload(kCommand, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks a raw byte payload or a JSON one, and the key that
  // the arguments are taken under.
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  qv::framework::InvokePayload payload;
  if (mode & 1) {
    payload.body = std::vector<std::uint8_t>(data + 1, data + size);
  } else {
    nlohmann::json parsed = nlohmann::json::parse(rest, nullptr, false);
    if (parsed.is_discarded()) return 0;
    payload.body = std::move(parsed);
  }
  static constexpr std::string_view kKeys[] = {"a", "appName", "mode", "", "events", "config", "backend", "url"};
  const std::string_view key = kKeys[(mode >> 1) % std::size(kKeys)];

  take<std::string>(payload, key);
  take<std::optional<std::string>>(payload, key);
  take<bool>(payload, key);
  take<WslConfig>(payload, key);
  take<std::optional<WslConfig>>(payload, key);
  take<WslPathMode>(payload, key);
  take<std::optional<WslPathMode>>(payload, key);
  take<LinuxDisplayBackend>(payload, key);

  // A channel value: any text either names a channel or is refused.
  if (auto text = take_json<std::string>("fuzz_command", key, payload)) {
    const auto id = commands::parse_channel_id(*text);
    if (id) require(*text == "__CHANNEL__:" + std::to_string(*id) || text->starts_with("__CHANNEL__:0"));
    require(commands::invalid_channel(*text).starts_with("invalid channel value `"));
  }
  commands::parse_channel_id(rest);
  return 0;
}
