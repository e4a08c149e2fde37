#pragma once
// Runs script in a real web view's page for tests, waiting for its promise.

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace qv::test {

// Runs `body` as an async function in the window's page and returns its
// result as JSON, or the error text; "timed out" after `bound`.
std::expected<nlohmann::json, std::string> run_page_script(const framework::AppHandle& app,
                                                           const framework::Window& window, std::string body,
                                                           std::chrono::milliseconds bound);

}  // namespace qv::test
