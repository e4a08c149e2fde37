#pragma once
// Taking a command's JSON and channel arguments from an invocation's payload,
// with the texts that the calling page receives when an argument cannot be
// taken. Kept apart from the dispatch machinery so that it can be exercised
// on its own.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/invoke.hpp"
#include "shell/json_wire.hpp"
#include "shell/types.hpp"

namespace qv::shell::commands {

// --- Texts that the calling page receives ------------------------------------

inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view description) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(description);
  return text;
}

inline std::string missing_key(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

inline std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" expected a value for key ").append(key).append(
      " but the IPC call used a bytes payload");
  return text;
}

inline std::string state_not_managed(std::string_view key, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(key).append("` on command `").append(command).append(
      "`. You must call `.manage()` before using this command");
  return text;
}

inline std::string invalid_channel(std::string_view value) {
  std::string text = "invalid channel value `";
  text.append(value).append("`, expected a string in the `__CHANNEL__:ID` format");
  return text;
}

// --- Decoding JSON argument values ----------------------------------------------

template <class T>
struct JsonDecoder;

template <>
struct JsonDecoder<std::string> {
  static std::expected<std::string, std::string> decode(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected("invalid type: " + wire::describe(v) + ", expected a string");
    return v.get_ref<const std::string&>();
  }
};
template <>
struct JsonDecoder<bool> {
  static std::expected<bool, std::string> decode(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::unexpected("invalid type: " + wire::describe(v) + ", expected a boolean");
    return v.get<bool>();
  }
};
template <>
struct JsonDecoder<WslConfig> {
  static std::expected<WslConfig, std::string> decode(const nlohmann::json& v) { return deserialize_wsl_config_value(v); }
};
template <>
struct JsonDecoder<WslPathMode> {
  static std::expected<WslPathMode, std::string> decode(const nlohmann::json& v) {
    return deserialize_wsl_path_mode_value(v);
  }
};
template <>
struct JsonDecoder<LinuxDisplayBackend> {
  static std::expected<LinuxDisplayBackend, std::string> decode(const nlohmann::json& v) {
    return deserialize_linux_display_backend_value(v);
  }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The value under `key`, or null when the payload holds no such key. The
// caller has ruled out a raw byte payload.
inline const nlohmann::json* find_key(const framework::InvokePayload& payload, std::string_view key) {
  const nlohmann::json* object = payload.json();
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A JSON argument: T for a required one, std::optional<U> for one that may be
// absent or null.
template <class T>
std::expected<T, std::string> take_json(std::string_view command, std::string_view key,
                                        const framework::InvokePayload& payload) {
  if (payload.is_raw()) return std::unexpected(invalid_args(key, command, bytes_payload(command, key)));
  const nlohmann::json* value = find_key(payload, key);
  if constexpr (is_optional<T>::value) {
    if (value == nullptr || value->is_null()) return T{};
    auto decoded = JsonDecoder<typename T::value_type>::decode(*value);
    if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error()));
    return T{std::move(*decoded)};
  } else {
    if (value == nullptr) return std::unexpected(invalid_args(key, command, missing_key(command, key)));
    auto decoded = JsonDecoder<T>::decode(*value);
    if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error()));
    return decoded;
  }
}

// The channel number of "__CHANNEL__:<id>": decimal digits only, within 32 bits.
inline std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = text.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

}  // namespace qv::shell::commands
