#include "front_listener.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "pty_socket.hpp"

namespace standin {
namespace {

constexpr int kMaxConnections = 128;
std::atomic<int> g_connections{0};

// Peeks at the first bytes, enough to tell a /pty request apart; waits at
// most 5 s for them.
std::string peek_start(int sock) {
  constexpr std::string_view prefix = "GET /pty";
  std::string start;
  for (int waited = 0; waited < 50; ++waited) {
    pollfd pfd{sock, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[prefix.size() + 1];
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) continue;
    start.assign(buffer, static_cast<std::size_t>(n));
    if (start.size() == sizeof buffer || !prefix.starts_with(start)) break;
  }
  return start;
}

int connect_internal(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

bool send_all(int sock, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies both directions until both have ended; one side's end of input is
// passed on as a half-close. Memory stays at one buffer per direction.
void relay(int a, int b) {
  bool open[2] = {true, true};  // a->b, b->a
  while (open[0] || open[1]) {
    pollfd fds[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0}, {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      char buffer[64 * 1024];
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n == 0) {
        open[i] = false;
        ::shutdown(to, SHUT_WR);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // A reset, or the other side went away.
      if (n < 0 || !send_all(to, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

void serve_connection(int sock, int internal_port, const std::function<void(int)>& serve_pty) {
  if (is_pty_request(peek_start(sock))) {
    serve_pty(sock);  // closes the socket
    return;
  }
  const int internal = connect_internal(internal_port);
  if (internal >= 0) {
    relay(sock, internal);
    ::close(internal);
  }
  ::close(sock);
}

}  // namespace

int listen_front(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int sock = -1;
  for (addrinfo* at = found; at != nullptr && sock < 0; at = at->ai_next) {
    sock = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (sock < 0) continue;
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(sock, at->ai_addr, at->ai_addrlen) != 0 || ::listen(sock, 64) != 0) {
      ::close(sock);
      sock = -1;
    }
  }
  ::freeaddrinfo(found);
  return sock;
}

void serve_front(int front, int internal_port, const std::function<void(int)>& serve_pty) {
  for (;;) {
    const int sock = ::accept4(front, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    if (g_connections.fetch_add(1) >= kMaxConnections) {
      g_connections.fetch_sub(1);
      ::close(sock);
      continue;
    }
    std::thread([sock, internal_port, serve_pty] {
      serve_connection(sock, internal_port, serve_pty);
      g_connections.fetch_sub(1);
    }).detach();
  }
}

}  // namespace standin
