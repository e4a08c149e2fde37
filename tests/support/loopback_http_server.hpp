/*
 * Accepts connections on one thread and hands each to a handler thread, which reads the request
 * head, records it, looks up the path and runs the route found there. The mutex guards the routes,
 * heads, connections and handlers, which the test and the server's threads share. An atomic flag
 * tells the accept loop and the running routes to end. Sockets stay open until the destructor,
 * which stops the threads before it closes them. The platform differences sit in a few small
 * socket functions, so the rest is the same code on both systems.
 */
#pragma once
// A loopback HTTP server for the HTTP client's tests on both systems: each
// connection on a thread of its own, answered by the route for its path. A
// route writes the whole answer itself and may keep the connection open
// until the server stops, so it can be silent, trickle or cut a body short.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>

#include "../win32/loopback.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qv::test {

#ifdef _WIN32
using Socket = SOCKET;
#else
using Socket = int;
#endif

class LoopbackHttpServer {
 public:
  using Route = std::function<void(Socket conn, const std::atomic<bool>& stopping)>;

  LoopbackHttpServer() {
    // Started in the constructor's body, when every member, the listener and mutex included, is
    // already built.
    thread_ = std::thread([this] {
      while (!stopping_) {
        fd_set read;
        FD_ZERO(&read);
        FD_SET(listener_.socket, &read);
        // 100,000 microseconds: the loop looks at stopping_ at least about every 0.1 s even when
        // nobody connects. It is set anew in each round because select may change both the set and
        // the timeout.
        timeval wait{0, 100'000};
        if (::select(static_cast<int>(listener_.socket) + 1, &read, nullptr, nullptr, &wait) != 1) continue;
        const Socket conn = ::accept(listener_.socket, nullptr, nullptr);
        if (!valid(conn)) continue;
        std::lock_guard lock(mutex_);
        connections_.push_back(conn);
        handlers_.emplace_back([this, conn] { serve(conn); });
      }
    });
  }
  // The order matters. Once the accept thread is joined, no connection or handler can be added, so
  // the lists can be walked to their end.
  ~LoopbackHttpServer() {
    stopping_ = true;
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      // Wakes handlers that are blocked in a receive or send on their connection; without it the
      // joins below could wait forever.
      for (const Socket conn : connections_) shutdown_both(conn);
    }
    for (auto& handler : handlers_) handler.join();
    // Closed only after the joins, because the system may give a closed descriptor's number to a
    // new socket while a handler still uses the old one.
    for (const Socket conn : connections_) close_socket(conn);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(listener_.port) + path; }
  // May be called while the server runs. A second route for the same path replaces the first, for
  // requests looked up from then on.
  void route(const std::string& path, Route answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  // A route that writes `response`, whole, as the answer.
  void answer(const std::string& path, std::string response) {
    route(path, [response = std::move(response)](Socket conn, const std::atomic<bool>&) { send_all(conn, response); });
  }
  // A route that answers with `status` and `body` (and its length).
  void serve_bytes(const std::string& path, std::string body, int status = 200, std::string extra_headers = {}) {
    // A body "the file" gives Content-Length: 8. `extra_headers` is put in as it is, so each
    // header in it must end with its own \r\n.
    answer(path, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body);
  }
  // The request heads received so far, in order of arrival.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

  static bool send_all(Socket conn, std::string_view bytes) {
    while (!bytes.empty()) {
      // One send may take only part of the bytes, so the view shrinks by what was taken: of
      // 100,000 bytes at most 65,536 are offered first, then the rest.
      const auto n = send_some(conn, bytes.substr(0, std::min<std::size_t>(bytes.size(), 65536)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
#ifdef _WIN32
  static bool valid(Socket s) { return s != INVALID_SOCKET; }
  static void close_socket(Socket s) { ::closesocket(s); }
  static void shutdown_both(Socket s) { ::shutdown(s, SD_BOTH); }
  static void shutdown_send(Socket s) { ::shutdown(s, SD_SEND); }
  static int send_some(Socket s, std::string_view bytes) {
    return ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
  }
  static int receive(Socket s, char* buffer, int size) { return ::recv(s, buffer, size, 0); }

  // Declared before the listener, so it is constructed first and destroyed last.
  Winsock winsock_;
  Listener listener_;
#else
  static bool valid(Socket s) { return s >= 0; }
  static void close_socket(Socket s) { ::close(s); }
  static void shutdown_both(Socket s) { ::shutdown(s, SHUT_RDWR); }
  static void shutdown_send(Socket s) { ::shutdown(s, SHUT_WR); }
  static ssize_t send_some(Socket s, std::string_view bytes) {
    // Without MSG_NOSIGNAL, writing to a connection that the client has closed would raise SIGPIPE
    // and by default end the whole test process.
    return ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  static ssize_t receive(Socket s, char* buffer, int size) { return ::recv(s, buffer, static_cast<std::size_t>(size), 0); }

  // A loopback listener on a port the system picks.
  struct Listener {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener() {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof addr;
      // Port 0 in the zeroed address lets the system choose; getsockname then writes the chosen
      // port into the same `addr`.
      if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(socket, 16) != 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        throw std::runtime_error("the test server cannot listen");
      port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(socket); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
  } listener_;
#endif

  void serve(Socket conn) {
    std::string head;
    char buffer[4096];
    // The head may arrive in several pieces, so reading goes on until the blank line. A client
    // that leaves earlier gets no answer and no entry in heads_.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto n = receive(conn, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // The text between the first two spaces: "GET /a?x=1 HTTP/1.1" gives "/a?x=1". A query is thus
    // part of the route's key.
    const auto start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    // The route is copied under the lock and run outside it, so a long-running one holds up
    // neither other connections nor route() and heads().
    Route answer;
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
      if (const auto found = routes_.find(path); found != routes_.end()) answer = found->second;
    }
    if (answer) {
      answer(conn, stopping_);
    } else {
      send_all(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    // Ends the sending side only, so the client sees the end of the answer while the descriptor
    // stays valid for the destructor.
    shutdown_send(conn);
  }

  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> heads_;
  std::vector<Socket> connections_;
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

}  // namespace qv::test
