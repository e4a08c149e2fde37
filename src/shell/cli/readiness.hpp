#pragma once
// The readiness wait: polls the server's health route until it answers with
// a success status, or until the server terminates first.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "async/oneshot.hpp"
#include "platform/listener_owner.hpp"
#include "shell/cli/cli_event.hpp"

namespace qv::shell {

using ReadyResult = std::expected<void, std::string>;

// Rust's debug form of a duration: 1.234567s, 523.4ms, 7µs, 0ns.
std::string duration_debug_text(std::chrono::nanoseconds duration);

// True for "localhost" (any ASCII case), IPv4 addresses 127.x.y.z and ::1.
bool is_loopback_host(std::string_view host);

// Who listens where the server should: asked before each attempt, which is
// made only when the server's own unit listens there, or a listener whose
// owner the system does not name (logged once per wait as a WARN).
using ListenerCheck = std::function<platform::ListenerReport()>;

// The text the wait ends with when another program holds the server's port.
std::string foreign_listener_text(std::string_view base_url);

// Success once GET <base_url>/global/health with Basic authentication
// answers 2xx; an error text once `child_exit` reports (or gives up on) the
// server's end first, or once `whose_listener` finds another program
// listening on the server's port (logged as an ERROR; the credentials are
// never sent there).
asio::awaitable<ReadyResult> wait_for_server_ready(std::string base_url, std::string password,
                                                   async::OneShotReceiver<ChildExit> child_exit,
                                                   std::chrono::steady_clock::time_point start,
                                                   ListenerCheck whose_listener);

// The task that start_server spawns: forms the base URL, takes the start
// instant and waits. `unit_pid` names the server's process unit
// (platform::loopback_listener_owner); none when the server runs elsewhere.
asio::awaitable<ReadyResult> server_request_task(std::string host, std::uint32_t port, std::string password,
                                                 async::OneShotReceiver<ChildExit> child_exit,
                                                 std::optional<int> unit_pid);

}  // namespace qv::shell
