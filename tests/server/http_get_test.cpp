// The HTTP client of the health check and the updater against a loopback
// server whose routes misbehave on purpose: silent, trickling, cut short,
// redirecting.

#include <glib-object.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <thread>

#include "platform/http_get.hpp"
#include "support/http_download.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;

using Server = qv::test::LoopbackHttpServer;

// Keeps the connection open and says nothing until the server stops.
void silent(qv::test::Socket, const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(20ms);
}

// Sends `start`, then one byte every `pause` (at most 600) until the server
// stops.
Server::Route trickling(std::string start, std::chrono::milliseconds pause) {
  return [start = std::move(start), pause](qv::test::Socket conn, const std::atomic<bool>& stopping) {
    Server::send_all(conn, start);
    for (int i = 0; i < 600 && !stopping; ++i) {
      Server::send_all(conn, "a");
      std::this_thread::sleep_for(pause);
    }
  };
}

constexpr const char* kNoContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string redirect_to(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// A download from the loopback server, its body gathered into `body`.
std::expected<qv::platform::HttpResponseHead, std::string> loopback_download(const std::string& url,
                                                                             const char* protocols, std::string& body) {
  qv::platform::HttpStreamOptions options;
  options.url = url;
  options.protocols = protocols;
  options.no_proxy = true;
  return qv::test::download(options, body);
}

qv::platform::HttpGetOptions status_request(const std::string& url) {
  qv::platform::HttpGetOptions options;
  options.url = url;
  options.no_proxy = true;
  return options;
}

// Every type GLib knows of, each marked "+" once its class is set up.
void add_types_below(GType type, std::set<std::string>& into) {
  into.insert(std::string(g_type_name(type)) + (G_TYPE_IS_CLASSED(type) && g_type_class_peek(type) ? "+" : ""));
  guint count = 0;
  GType* children = g_type_children(type, &count);
  for (guint i = 0; i < count; ++i) add_types_below(children[i], into);
  g_free(children);
}
std::set<std::string> type_registry() {
  std::set<std::string> types;
  const GType end = g_type_fundamental_next();
  for (GType fundamental = G_TYPE_MAKE_FUNDAMENTAL(1); fundamental < end; fundamental += G_TYPE_MAKE_FUNDAMENTAL(1))
    if (g_type_name(fundamental) != nullptr) add_types_below(fundamental, types);
  return types;
}

// After the preparation, the client's requests register no type and set up
// no class: none of that can then meet the toolkit's own type work on
// another thread.
TEST(HttpGet, APreparedClientSetsUpNoTypesWhenItRequests) {
  qv::platform::prepare_http_client();
  Server server;
  server.answer("/global/health", kNoContent);
  server.answer("/feed", ok("{}"));
  const auto before = type_registry();
  std::thread worker([&] {
    auto options = status_request(server.url("/global/health"));
    options.username = "quorvel";
    options.password = "secret";
    const auto status = qv::platform::http_get_status(options);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, 204);
    std::string body;
    const auto head = loopback_download(server.url("/feed"), "http,https", body);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(body, "{}");
  });
  worker.join();
  const auto after = type_registry();
  for (const auto& type : after) EXPECT_TRUE(before.contains(type)) << type << " was set up by a request";
}

TEST(HttpGet, TheStatusRequestCarriesBasicCredentialsOnlyToItsOwnOrigin) {
  Server server;
  Server other;
  server.answer("/global/health", kNoContent);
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
  server.route("/trickle", trickling("HTTP/1.1 200 OK\r\nX-Trickle: ", 100ms));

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
  server.route("/trickle", trickling("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n", 1500ms));
  server.answer("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly this");
  server.answer("/to-http", redirect_to(server.url("/file")));
  server.answer("/file", ok("the file"));

  struct Case {
    qv::test::RefusedDownload download;
    const char* error;  // a part of the error text
  };
  const Case cases[] = {
      {{"stalled body", server.url("/silent"), "http", 2s, 0ms}, "timed out"},
      {{"a byte every 1.5 s", server.url("/trickle"), "http", 2s, 0ms}, "stalled"},
      {{"whole transfer too long", server.url("/silent"), "http", 60s, 2000ms}, "timed out"},
      {{"cut body", server.url("/cut"), "http", 30s, 0ms}, "ended after 9 of 1000 bytes"},
      {{"redirect to plain HTTP", server.url("/to-http"), "http", 30s, 0ms}, "not allowed: http"},
      {{"plain HTTP where only HTTPS is allowed", server.url("/file"), "https", 30s, 0ms}, "not allowed: http"},
  };
  for (const auto& c : cases) {
    const std::string error = qv::test::expect_refused(c.download);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.download.name << ": " << error;
  }

  std::string body;
  const auto head = loopback_download(server.url("/file"), "http", body);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, 8u);
  EXPECT_EQ(body, "the file");
}

}  // namespace
