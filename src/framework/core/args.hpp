#pragma once
// Reading the arguments of a core command and answering it: shared by every
// group of the framework's own commands, so that pages see one wording for
// a missing or mistyped argument.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace qv::framework::core {

// The argument `key` of the call's JSON payload, or the rejection text that
// the page receives when it is missing or of the wrong kind. The kind
// number_unsigned asks for an integer from 0 to 2^32 - 1, however the page
// wrote it; number_float accepts any number.
std::expected<nlohmann::json, std::string> argument(const Invocation& call, const std::string& key,
                                                    nlohmann::json::value_t kind);

// The argument `key` when present and not null; no value when absent or
// null; the rejection text when of the wrong kind.
std::expected<std::optional<nlohmann::json>, std::string> optional_argument(const Invocation& call,
                                                                            const std::string& key,
                                                                            nlohmann::json::value_t kind);

// The error text for an argument that is present but unusable.
std::string invalid_argument(const Invocation& call, const std::string& key, const std::string& why);

// Answers the call with the JSON value or rejects it with the error text.
void answer(Invocation& call, const std::expected<nlohmann::json, std::string>& result);

// Runs `body` with the call on the main thread: at once when already there,
// else queued (the call travels with it). Commands that touch the toolkit
// go through here; when the loop is gone the call is rejected.
void on_main_thread(const AppHandle& app, Invocation& call, std::function<void(Invocation&)> body);

}  // namespace qv::framework::core
