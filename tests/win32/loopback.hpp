#pragma once
// Loopback TCP for the Windows tests: Winsock started for a test's length,
// and a listener on a port the system picks.

#include <winsock2.h>

#include <string>

namespace qv::test {

struct Winsock {
  Winsock() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  ~Winsock() { ::WSACleanup(); }
};

// A loopback listener on a port the system picks.
struct Listener {
  SOCKET socket = INVALID_SOCKET;
  int port = 0;
  Listener() {
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(socket, 1);
    int len = sizeof addr;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::closesocket(socket); }
};

// Reads one request head from `conn` and answers it with `answer`, then
// closes the connection; the head read is returned.
inline std::string answer_one(SOCKET conn, const std::string& answer) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int n = ::recv(conn, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  ::send(conn, answer.data(), static_cast<int>(answer.size()), 0);
  ::closesocket(conn);
  return head;
}

}  // namespace qv::test
