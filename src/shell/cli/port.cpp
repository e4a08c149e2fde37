#include "shell/cli/port.hpp"

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "logging/log.hpp"
#include "shell/log_targets.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

constexpr int kProbes = 10;
constexpr auto kConnectLimit = std::chrono::milliseconds(10);

// Binds 127.0.0.1:0 so that the system picks a free port, reads the port
// and closes the listener again. The error tells whether the bind (true) or
// the address query (false) failed.
std::expected<std::uint32_t, bool> system_assigned_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  asio::error_code ec;
  const asio::ip::tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(any_port.protocol(), ec);
  if (!ec) acceptor.bind(any_port, ec);
  if (ec) return std::unexpected(true);
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(false);
  return local.port();
}

// Whether the server could listen on 127.0.0.1:`port` now: binds and
// listens as a server does (address reuse on, so a connection of an earlier
// run that is still winding down does not count) and closes again. The error
// is the system's reason.
std::expected<void, std::string> can_listen_on(std::uint32_t port) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  asio::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// True when something accepts a connection on the port within 10 ms.
bool someone_listens(std::uint32_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  bool connected = false;
  socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)},
                       [&](const asio::error_code& ec) { connected = !ec; });
  io.run_for(kConnectLimit);
  return connected;
}

}  // namespace

std::optional<std::uint32_t> parse_port_value(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // Port 0 would let the server pick a port nobody else knows, and a number
  // above 65535 is no TCP port at all: either way the connection data handed
  // to the interface could never reach the server.
  if (n == 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::expected<std::uint32_t, std::string> pick_server_port() {
  if (const char* raw = std::getenv("QUORVEL_PORT"); raw != nullptr && util::is_valid_utf8(raw)) {
    if (auto port = parse_port_value(raw)) {
      // A port that another program holds would get the server's
      // credentials, from the readiness wait and from the page, while the
      // server itself could not listen: a free port is chosen instead.
      auto usable = can_listen_on(*port);
      if (usable) return *port;
      log::warn(target::kLib, "QUORVEL_PORT names a port that cannot be listened on; choosing a free port instead",
                {{"port", std::to_string(*port)}, {"error", usable.error()}});
    } else {
      // A number that is no usable port is a mistake worth telling about;
      // other unusable values are passed over quietly.
      std::string_view digits(raw);
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (!digits.empty() && digits.size() <= 10 &&
          digits.find_first_not_of("0123456789") == std::string_view::npos &&
          std::stoull(std::string(digits)) <= std::numeric_limits<std::uint32_t>::max())
        log::warn(target::kLib, "QUORVEL_PORT is not a port from 1 to 65535; choosing a free port instead",
                  {{"value", raw}});
    }
  }
  for (int i = 0; i < kProbes; ++i) {
    auto port = system_assigned_port();
    if (!port) return std::unexpected(port.error() ? "Failed to bind to find free port" : "Failed to get local address");
    if (!someone_listens(*port)) return *port;
  }
  auto port = system_assigned_port();
  if (!port) return std::unexpected(port.error() ? "Failed to bind" : "Failed to get addr");
  return *port;
}

}  // namespace qv::shell
