#pragma once
// Reading a plugin command's arguments and answering it: the small shapes
// that several plugins share.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invoke.hpp"

namespace qv::plugins {

// The argument `key` when it is a text; none when it is missing or not one.
inline std::optional<std::string> text_argument(const framework::Invocation& call, std::string_view key) {
  const nlohmann::json* args = call.payload.json();
  if (!args || !args->is_object()) return std::nullopt;
  const auto it = args->find(key);
  if (it == args->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An argument that may be left out or null: the outer none means it is
// there but not a text.
inline std::optional<std::optional<std::string>> optional_text_argument(const framework::Invocation& call,
                                                                        std::string_view key) {
  const nlohmann::json* args = call.payload.json();
  if (!args || !args->is_object()) return std::nullopt;
  const auto it = args->find(key);
  if (it == args->end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

// The argument `key` when it is a list of texts.
inline std::optional<std::vector<std::string>> text_list_argument(const framework::Invocation& call,
                                                                  std::string_view key) {
  const nlohmann::json* args = call.payload.json();
  if (!args || !args->is_object()) return std::nullopt;
  const auto it = args->find(key);
  if (it == args->end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& item : *it) {
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

inline void reject_invalid(framework::Invocation& call, std::string_view key) {
  if (call.responder)
    call.responder->reject("invalid args `" + std::string(key) + "` for command `" + call.command + "`");
}

// Answers null on success, the error text otherwise.
inline void answer_done(framework::Invocation& call, const std::expected<void, std::string>& done) {
  if (!call.responder) return;
  done ? call.responder->resolve_json("null") : call.responder->reject(done.error());
}

// Answers a JSON value.
inline void answer_json(framework::Invocation& call, const nlohmann::json& value) {
  if (call.responder) call.responder->resolve_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qv::plugins
