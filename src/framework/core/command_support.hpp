#pragma once
// What every core command group uses: taking an argument from a call's JSON
// payload with the page's error text, and answering the call.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/invoke.hpp"

namespace qv::framework::core {

// The argument `key` of the call's JSON payload, or the rejection text that
// the page receives when it is missing or of the wrong kind. For
// number_unsigned the value must fit an unsigned 32-bit number.
std::expected<nlohmann::json, std::string> argument(const Invocation& call, const std::string& key,
                                                    nlohmann::json::value_t kind);

// The optional argument `key`: null when missing or null.
std::expected<nlohmann::json, std::string> optional_argument(const Invocation& call, const std::string& key,
                                                             nlohmann::json::value_t kind);

// Resolves the call with the JSON value or rejects it with the error text.
void answer(Invocation& call, const std::expected<nlohmann::json, std::string>& result);

}  // namespace qv::framework::core
