#pragma once
// The server's loopback port: the one QUORVEL_PORT names, or a free one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

// QUORVEL_PORT's value as a port: one or more ASCII digits after at most one
// "+", within 1 to 65535; nothing otherwise.
std::optional<std::uint32_t> parse_port_value(std::string_view value);

// The port from QUORVEL_PORT when it holds a usable one that the server can
// listen on now (else a WARN line names it), otherwise a port that
// the system assigned on 127.0.0.1 and nobody answers on. The error is the
// message that ends start-up ("Failed to bind to find free port", ...).
std::expected<std::uint32_t, std::string> pick_server_port();

}  // namespace qv::shell
