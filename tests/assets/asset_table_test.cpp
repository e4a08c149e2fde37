#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "framework/asset_table.hpp"
#include "framework/assets.hpp"

namespace qv::test {
framework::EmbeddedAssetRecord fixture_asset_record();
}

namespace qv::framework {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> texts(const std::vector<CspHashSource>& sources) {
  std::vector<std::string> out;
  for (const auto& source : sources) {
    EXPECT_EQ(source.kind, CspHashSource::Kind::Script);
    out.push_back(source.text);
  }
  return out;
}

// The web build, after its round trip through the embedder and the
// compiled table, must come back byte for byte, file for file.
TEST(WebBuildTable, ServesEveryFileOfTheBuildByteForByte) {
  const fs::path dist = QUORVEL_WEB_DIST;
  const AssetTable table(embedded_asset_record());
  const auto keys = table.keys();
  const std::set<std::string> key_set(keys.begin(), keys.end());

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    ASSERT_TRUE(key_set.contains(key)) << key;
    const auto served = table.get(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_TRUE(*served == read_bytes(entry.path())) << key;
  }
  EXPECT_EQ(files, keys.size());
}

TEST(WebBuildTable, HoldsThePageTheBundlesAndTheirHashSources) {
  const AssetTable table(embedded_asset_record());
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<title>Quorvel Go</title>"), std::string::npos);
  EXPECT_NE(page->find(R"(<div id="root"></div>)"), std::string::npos);

  std::size_t scripts = 0, maps = 0, sheets = 0;
  for (const auto& key : table.keys()) {
    if (key.ends_with(".js")) ++scripts;
    if (key.ends_with(".js.map")) ++maps;
    if (key.starts_with("/assets/") && key.ends_with(".css")) ++sheets;
  }
  EXPECT_GE(scripts, 1u);
  EXPECT_EQ(maps, scripts) << "every script bundle ships its source map";
  EXPECT_GE(sheets, 1u);

  // One hash source per script file, none for the page: it has no inline
  // script.
  const auto sources = texts(table.csp_hashes("/index.html"));
  EXPECT_EQ(sources.size(), scripts);
  for (const auto& source : sources) {
    EXPECT_EQ(source.size(), 53u);
    EXPECT_TRUE(source.starts_with("'sha256-") && source.ends_with("='")) << source;
  }
}

class FixtureTable : public ::testing::Test {
 protected:
  const AssetTable table{qv::test::fixture_asset_record()};
  const fs::path folder = QUORVEL_ASSET_FIXTURE;
};

TEST_F(FixtureTable, KeepsEveryFileInWalkOrderAndServesItUnchanged) {
  // Names compare without regard to case; a folder's files come where its
  // name sorts, depth first.
  const std::vector<std::string> expected = {
      "/.gitattributes", "/a.js",      "/a.js.map",        "/app.js",      "/B.js",
      "/binary.bin",     "/c.js",      "/empty.txt",       "/index.html",  "/nested/page.html",
      "/nested/z.js",    "/style.css", "/with space.txt",
  };
  EXPECT_EQ(table.keys(), expected);
  for (const auto& key : expected) {
    const auto served = table.get(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_TRUE(*served == read_bytes(folder / key.substr(1))) << key;
  }
  EXPECT_EQ(table.get("/empty.txt"), std::string());
}

TEST_F(FixtureTable, MissesEveryKeyThatIsNotExactlyAnEntry) {
  for (const char* key : {"/INDEX.html", "index.html", "/index.htm", "/nested", "/nested/", "", "/missing.js"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
}

TEST_F(FixtureTable, HashesScriptFilesInNameOrderAndInlineScriptsPerPage) {
  // Computed independently: `perl -pe 's/\r\n/\n/g' FILE | openssl dgst
  // -sha256 -binary | base64`; app.js and B.js carry CR LF line ends.
  const std::vector<std::string> global = {
      "'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A='",  // a.js
      "'sha256-8VZA0rtSC7aKdKzJ3GzA7HOyTwaBcC4KWTGGnSWv2Ik='",  // app.js
      "'sha256-tdVGdT0zcJ3/UIpvLC5Uf0MiZ/uwW2jT2nT6X3van3o='",  // B.js
      "'sha256-Ik0PReKlk3+fVRWN950JOuR3nUBmnMKkyiKxkIycGT0='",  // c.js
      "'sha256-HCfr3uDx0cblaF/Aa21/k7Dh2CdYmlcIdo6SMEnD6+Y='",  // nested/z.js
  };
  EXPECT_EQ(texts(table.csp_hashes("/nested/page.html")), global);
  EXPECT_EQ(texts(table.csp_hashes("/not-a-page.html")), global);

  // index.html: the CR LF script, the upper-case module script and the empty
  // one; neither the script with a src nor the one inside a comment.
  auto with_inline = global;
  with_inline.push_back("'sha256-5YpP/y8k9o0B+Hvz38oQPsie8lKUYyW2ojHoE1jxz4U='");
  with_inline.push_back("'sha256-Uwat1nvpjHPAEXFoBBdsvRPNqzP+/mnfKpWKXaqSNRY='");
  with_inline.push_back("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(texts(table.csp_hashes("/index.html")), with_inline);
}

TEST(AssetTableDecoding, TreatsABrokenStreamAsMissing) {
  const auto fixture = qv::test::fixture_asset_record();
  const auto& binary = *std::find_if(fixture.files.begin(), fixture.files.end(),
                                     [](const EmbeddedFile& f) { return f.key == "/binary.bin"; });
  const std::string truncated(binary.stored.substr(0, binary.stored.size() / 2));
  const std::string trailing = std::string(binary.stored) + "x";
  const std::string garbage = "\xff\xff\xff\xff not brotli";
  const EmbeddedFile files[] = {
      {"/truncated", truncated, binary.plain_size},
      {"/trailing", trailing, binary.plain_size},
      {"/garbage", garbage, 10},
      {"/empty-stream", "", 0},
      {"/intact", binary.stored, 0},  // a wrong size hint only costs a regrowth
  };
  const AssetTable table(EmbeddedAssetRecord{files, {}, {}});
  for (const char* key : {"/truncated", "/trailing", "/garbage", "/empty-stream"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
  EXPECT_EQ(table.get("/intact")->size(), binary.plain_size);
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

// Small files are answered on the thread that asked, large ones on a worker:
// the choice follows the file that the request is served from, the fallback
// page included, and a table that does not know a file's size always sends
// it to a worker.
TEST(AssetTableServing, AnswersSmallFilesAtOnceAndLargeOnesOnAWorker) {
  const EmbeddedFile files[] = {
      {"/index.html", "", 400},
      {"/assets/app.js", "", 240 * 1024},
      {"/assets/terminal.js", "", 513 * 1024},
      {"/docs/index.html", "", 600 * 1024},
  };
  const AssetTable table(EmbeddedAssetRecord{files, {}, {}});
  const struct {
    const char* path;
    bool inline_;
  } cases[] = {
      {"/", true},                      // the page
      {"/assets/app.js", true},         // up to 512 KiB
      {"/assets/terminal.js", false},   // above
      {"/assets/terminal%2Ejs", false}, // the same file, escaped
      {"/docs/", false},                // a folder's page
      {"/settings/general", true},      // an unknown route: the fallback page
  };
  for (const auto& c : cases) EXPECT_EQ(serve_inline(table, c.path), c.inline_) << c.path;

  const EmbeddedFile no_page[] = {{"/assets/app.js", "", 100}};
  EXPECT_FALSE(serve_inline(AssetTable(EmbeddedAssetRecord{no_page, {}, {}}), "/missing"));

  class SizeUnknown final : public Assets {
   public:
    std::optional<std::string> get(std::string_view) const override { return std::string("x"); }
    std::vector<CspHashSource> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::string> keys() const override { return {"/index.html"}; }
  };
  EXPECT_FALSE(serve_inline(SizeUnknown(), "/"));
}

}  // namespace
}  // namespace qv::framework
