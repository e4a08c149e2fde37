#pragma once
// The two commands that hand the web interface what the start-up task
// publishes: the server's connection data and the start-up phase.

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "framework/invoke.hpp"
#include "shell/lib/startup_state.hpp"
#include "shell/types.hpp"

namespace qv::shell {

inline constexpr std::string_view kSidecarDataMissing = "Failed to get sidecar data";

// The connection data in the form of the interface's connection record.
asio::awaitable<std::expected<ServerConfig, std::string>> get_server_config(std::shared_ptr<SidecarDataState> state);

// Streams the start-up phase on `events` until it is done (or the phase
// channel closes), and answers with the connection data.
asio::awaitable<std::expected<ServerReadyData, std::string>> await_initialization(
    std::shared_ptr<SidecarDataState> state, std::shared_ptr<InitState> init_state, framework::Channel events);

}  // namespace qv::shell
