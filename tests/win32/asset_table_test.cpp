// The asset table's decoding on Windows, with the cross-built brotli: a
// table of two files written by hand, one of them a stream made by
// brotli's encoder.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asset_table.hpp"

namespace qv::framework {
namespace {

constexpr std::string_view kPage =
    "<!doctype html><title>Quorvel Go</title><p>Quorvel Go Quorvel Go Quorvel Go</p>\n";
// kPage compressed by BrotliEncoderCompress at quality 11, window 22, text
// mode (as the asset embedder does).
constexpr char kPageStream[] =
    "\x1b\x4f\x00\x48\x1c\x89\x71\x2c\xca\x46\x29\x9e\xea\xa3\x28\xb8\x3a\x0d\x52\xf6\x66\xa7\xd8\xe4\x60\x22"
    "\x07\x4e\xb1\x44\x6d\x07\x95\xc3\x44\x6e\x4b\x20\xc8\xe4\x78\x13\x7d\x78\x17\xb4\x0f\xb4\xd8\xc0\x51\x1d";
constexpr std::string_view kStored(kPageStream, sizeof kPageStream - 1);

struct DecodeCase {
  const char* name;
  std::string stored;
  std::size_t size_hint;
  std::optional<std::string> plain;
};

TEST(AssetTableDecoding, DecodesWholeStreamsOnly) {
  const std::string stored(kStored);
  const DecodeCase cases[] = {
      {"whole stream", stored, kPage.size(), std::string(kPage)},
      {"hint far too small", stored, 1, std::string(kPage)},
      {"truncated", stored.substr(0, stored.size() - 1), kPage.size(), std::nullopt},
      {"stray bytes after the end", stored + "x", kPage.size(), std::nullopt},
      {"not brotli", "plain text", 10, std::nullopt},
      {"empty", "", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(brotli_decode(c.stored, c.size_hint), c.plain) << c.name;
}

TEST(AssetTableDecoding, ServesTheTablesFilesByExactKey) {
  const std::array<EmbeddedFile, 2> files = {{{"/index.html", kStored, kPage.size()},
                                              {"/broken.js", kStored.substr(0, 10), kPage.size()}}};
  const AssetTable table(EmbeddedAssetRecord{files, {}, {}});
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"/index.html", "/broken.js"}));
  EXPECT_EQ(table.get("/index.html"), std::string(kPage));
  EXPECT_EQ(table.get("/broken.js"), std::nullopt);
  EXPECT_EQ(table.get("/INDEX.html"), std::nullopt);
  EXPECT_EQ(table.get("index.html"), std::nullopt);
}

}  // namespace
}  // namespace qv::framework
