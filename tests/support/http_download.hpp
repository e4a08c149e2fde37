#pragma once
// Downloads through the platform's HTTP client, for its tests on both
// systems.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http_get.hpp"

namespace qv::test {

// A download with its whole body gathered into `body`.
inline std::expected<platform::HttpResponseHead, std::string> download(const platform::HttpStreamOptions& options,
                                                                      std::string& body) {
  return platform::http_get_stream(
      options, [&](const platform::HttpResponseHead&, std::string_view piece) -> std::expected<void, std::string> {
        body.append(piece);
        return {};
      });
}

// A download from a loopback server that the client must refuse.
struct RefusedDownload {
  const char* name;
  std::string url;
  std::string protocols;
  std::chrono::seconds stall;
  std::chrono::milliseconds total;
};

// Expects the download to fail within 30 s without the body "the file"
// having come through whole; returns its error text.
inline std::string expect_refused(const RefusedDownload& c) {
  using namespace std::chrono_literals;
  platform::HttpStreamOptions options;
  options.url = c.url;
  options.protocols = c.protocols;
  options.no_proxy = true;
  options.stall_timeout = c.stall;
  options.total_timeout = c.total;
  std::string body;
  const auto started = std::chrono::steady_clock::now();
  const auto head = download(options, body);
  EXPECT_FALSE(head) << c.name;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
  EXPECT_NE(body, "the file") << c.name;
  return head ? std::string() : head.error();
}

}  // namespace qv::test
