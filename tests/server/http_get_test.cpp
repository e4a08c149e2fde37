// The HTTP client of the health check and the updater against a loopback
// server whose routes misbehave on purpose: silent, trickling, cut short,
// redirecting.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_get.hpp"

namespace {

using namespace std::chrono_literals;

// A loopback HTTP server: each connection's request head is read, kept, and
// handed with the socket to the route named by its path.
class Server {
 public:
  using Route = std::function<void(int conn, const std::atomic<bool>& stopping)>;

  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      throw std::runtime_error("the test server cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int conn : connections_) ::shutdown(conn, SHUT_RDWR);
    }
    for (auto& handler : handlers_) handler.join();
    for (const int conn : connections_) ::close(conn);
    ::close(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void route(const std::string& path, Route handler) { routes_[path] = std::move(handler); }
  void answer(const std::string& path, const std::string& response) {
    route(path, [response](int conn, const std::atomic<bool>&) { send_all(conn, response); });
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

  static void send_all(int conn, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.push_back(conn);
      handlers_.emplace_back([this, conn] { serve(conn); });
    }
  }

  void serve(int conn) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    const auto path_start = head.find(' ') + 1;
    const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
    if (auto found = routes_.find(path); found != routes_.end()) {
      found->second(conn, stopping_);
    } else {
      send_all(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::shutdown(conn, SHUT_WR);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::map<std::string, Route> routes_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<int> connections_;
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

// Keeps the connection open and says nothing until the server stops.
void silent(int, const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(20ms);
}

std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string redirect_to(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

qv::platform::HttpGetOptions status_request(const std::string& url) {
  qv::platform::HttpGetOptions options;
  options.url = url;
  options.no_proxy = true;
  return options;
}

std::expected<qv::platform::HttpResponseHead, std::string> download(const qv::platform::HttpStreamOptions& options,
                                                                   std::string& body) {
  return qv::platform::http_get_stream(
      options, [&](const qv::platform::HttpResponseHead&, std::string_view piece) -> std::expected<void, std::string> {
        body.append(piece);
        return {};
      });
}

TEST(HttpGet, TheStatusRequestCarriesBasicCredentialsOnlyToItsOwnOrigin) {
  Server server;
  Server other;
  server.answer("/global/health", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  server.answer("/elsewhere", redirect_to(other.url("/landing")));
  other.answer("/landing", ok("here"));
  for (int i = 0; i < 12; ++i) server.answer("/hop" + std::to_string(i), redirect_to("/hop" + std::to_string(i + 1)));
  server.answer("/hop12", ok("the end"));

  const std::string base = server.url("");
  EXPECT_EQ(qv::platform::url_host(base).value(), "127.0.0.1");
  EXPECT_EQ(qv::platform::url_host("http://[::1]:4310/").value(), "::1");
  EXPECT_FALSE(qv::platform::url_host("not a url").has_value());
  const auto url = qv::platform::resolve_url(base, "/global/health");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, server.url("/global/health"));

  auto options = status_request(*url);
  options.username = "quorvel";
  options.password = "secret";
  const auto status = qv::platform::http_get_status(options);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 204);
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_EQ(server.heads()[0].rfind("GET /global/health HTTP/1.1\r\n", 0), 0u) << server.heads()[0];
  EXPECT_NE(server.heads()[0].find("Authorization: Basic cXVvcnZlbDpzZWNyZXQ=\r\n"), std::string::npos);

  // A redirect is followed, but the credentials stay with the first origin.
  options.url = server.url("/elsewhere");
  const auto redirected = qv::platform::http_get_status(options);
  ASSERT_TRUE(redirected.has_value()) << redirected.error();
  EXPECT_EQ(*redirected, 200);
  ASSERT_EQ(other.heads().size(), 1u);
  EXPECT_EQ(other.heads()[0].find("Authorization"), std::string::npos) << other.heads()[0];

  // More than 10 redirects in a row are not followed.
  options.url = server.url("/hop0");
  const auto looped = qv::platform::http_get_status(options);
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error(), "too many redirects (more than 10)");
}

// A silent server: the request ends at its limit, or soon after it is
// abandoned; a head that trickles in a byte at a time ends at the limit too.
TEST(HttpGet, TheStatusRequestEndsAtItsLimitOrWhenAbandoned) {
  Server server;
  server.route("/silent", silent);
  server.route("/trickle", [](int conn, const std::atomic<bool>& stopping) {
    Server::send_all(conn, "HTTP/1.1 200 OK\r\nX-Trickle: ");
    for (int i = 0; i < 600 && !stopping; ++i) {
      Server::send_all(conn, "a");
      std::this_thread::sleep_for(100ms);
    }
  });

  for (const char* path : {"/silent", "/trickle"}) {
    auto options = status_request(server.url(path));
    options.timeout = 2s;
    const auto start = std::chrono::steady_clock::now();
    const auto status = qv::platform::http_get_status(options);
    EXPECT_FALSE(status.has_value()) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << path;
  }

  std::atomic<bool> abandon{false};
  auto options = status_request(server.url("/silent"));
  options.timeout = 60s;
  options.abandon = &abandon;
  std::thread abandoner([&] {
    while (server.heads().empty()) std::this_thread::sleep_for(10ms);
    abandon = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto status = qv::platform::http_get_status(options);
  abandoner.join();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "the request was abandoned");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// A download that stops coming, runs too long, is cut short, is redirected
// to plain HTTP or too often, or is plain HTTP where only HTTPS is allowed,
// ends in an error; the same address is read when its protocol is allowed.
TEST(HttpGet, DownloadsAreBoundedInTimeAndAddress) {
  Server server;
  server.route("/silent", silent);
  server.route("/trickle", [](int conn, const std::atomic<bool>& stopping) {
    Server::send_all(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 600 && !stopping; ++i) {
      Server::send_all(conn, "a");
      std::this_thread::sleep_for(1500ms);
    }
  });
  server.answer("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly this");
  server.answer("/to-http", redirect_to(server.url("/file")));
  server.answer("/file", ok("the file"));

  struct Case {
    const char* name;
    std::string path;
    std::string protocols;
    std::chrono::seconds stall;
    std::chrono::milliseconds total;
    const char* error;  // a part of the error text, when it is ours
  };
  const Case cases[] = {
      {"stalled body", "/silent", "http", 2s, 0ms, nullptr},
      {"a byte every 1.5 s", "/trickle", "http", 2s, 0ms, "stalled"},
      {"whole transfer too long", "/silent", "http", 60s, 2000ms, "timed out"},
      {"cut body", "/cut", "http", 30s, 0ms, "ended after 9 of 1000 bytes"},
      {"redirect to plain HTTP", "/to-http", "http,https", 30s, 0ms, "not allowed: http"},
      {"plain HTTP where only HTTPS is allowed", "/file", "https", 30s, 0ms, "not allowed: http"},
  };
  for (const auto& c : cases) {
    qv::platform::HttpStreamOptions options;
    options.url = server.url(c.path);
    options.protocols = c.protocols;
    options.no_proxy = true;
    options.stall_timeout = c.stall;
    options.total_timeout = c.total;
    std::string body;
    const auto started = std::chrono::steady_clock::now();
    const auto head = download(options, body);
    ASSERT_FALSE(head) << c.name;
    if (c.error != nullptr) {
      EXPECT_NE(head.error().find(c.error), std::string::npos) << c.name << ": " << head.error();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
    EXPECT_NE(body, "the file") << c.name;
  }

  qv::platform::HttpStreamOptions plain;
  plain.url = server.url("/file");
  plain.protocols = "http";
  plain.no_proxy = true;
  std::string body;
  const auto head = download(plain, body);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, 8u);
  EXPECT_EQ(body, "the file");
}

}  // namespace
