// The asset protocol: which stored file answers a request path, with which
// content type, and the content security policy served with pages.

#include <gtest/gtest.h>

#include <regex>

#include "framework/assets.hpp"
#include "framework/csp.hpp"
#include "memory_assets.hpp"

namespace qv::framework {
namespace {

// The policy test finds the end of script-src by searching for "; style-src", so style-src has to
// follow script-src directly here.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self' "
    "ipc: http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* ws://localhost:*; img-src 'self' data: blob:; "
    "font-src 'self' data:";

// Each text has the shape of a real SHA-256 source: 32 bytes make 43 base64 characters and one
// "=". A different letter per hash makes a wrong order or a lost entry show.
std::vector<CspHashSource> global_hashes() {
  std::vector<CspHashSource> hashes;
  for (char c : std::string("abcd"))
    hashes.push_back({CspHashSource::Kind::Script, "'sha256-" + std::string(43, c) + "='"});
  return hashes;
}

using Files = std::map<std::string, std::string>;

// The pages here hold no nonce markers, so served bytes can be compared with the stored ones.
// "/index.html" doubles as the fallback for paths that match nothing.
test::MemoryAssets build_table() {
  return test::MemoryAssets(
      Files{
          {"/index.html", "<!doctype html><title>Quorvel Go</title><div id=root></div>"},
          {"/assets/index-D8qcmhCY.js", "console.log('main')"},
          {"/assets/index-Brdi1wX2.css", "body{}"},
          {"/docs/index.html", "<p>docs</p>"},
          {"/about.html", "<p>about</p>"},
      },
      global_hashes());
}

struct Case {
  std::string_view request;
  std::string_view served;
};

TEST(AssetProtocol, RequestPathsFindTheirFiles) {
  const auto table = build_table();
  // A path is tried as it stands, with ".html" and with "/index.html" before the fallback page
  // answers. "/docs" has no file of that name and no "/docs.html", so "/docs/index.html" is
  // served.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},  // one trailing "/" is dropped
      {"/index", "/index.html"},        // the ".html" step
      {"/loading", "/index.html"},      // three misses, then the page
      {"/loading/", "/index.html"},
      {"/assets/index-Brdi1wX2.css", "/assets/index-Brdi1wX2.css"},
      {"/assets/index%2DD8qcmhCY.js", "/assets/index-D8qcmhCY.js"},  // escaped hyphen
      {"/assets/missing-XXXX.js", "/index.html"},                    // unknown script: the page
      {"/ASSETS/index-Brdi1wX2.css", "/index.html"},                 // letter case matters
      {"/assets\\index-Brdi1wX2.css", "/assets/index-Brdi1wX2.css"}, // "\" separates too
      {"//assets///index-Brdi1wX2.css", "/assets/index-Brdi1wX2.css"},
      {"/docs", "/docs/index.html"},  // the "/index.html" step
      {"/about", "/about.html"},
      {"/%ff%fe", "/index.html"},  // invalid UTF-8 is replaced, then misses
      {"/assets/index-Brdi1wX2.css%", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(table, nullptr, c.request);
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->key, c.served) << c.request;
    EXPECT_EQ(response->bytes, *table.get(c.served)) << c.request;
    EXPECT_FALSE(response->csp) << c.request;
  }
}

// Without "/index.html" in the table a miss gives an empty result. The second lookup shows that
// files that do exist are still found.
TEST(AssetProtocol, NothingFoundWithoutTheFallbackPage) {
  const test::MemoryAssets table(Files{{"/app.js", "x"}});
  EXPECT_FALSE(serve_asset(table, nullptr, "/missing"));
  EXPECT_TRUE(serve_asset(table, nullptr, "/app.js"));
}

TEST(AssetProtocol, ContentTypeFollowsTheFileKind) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/a.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/a.css"), "text/css");
  // Only the last extension counts, so ".js.map" is JSON and not a script.
  EXPECT_EQ(mime_type_for("/assets/a.js.map"), "application/json");
  EXPECT_EQ(mime_type_for("/img/logo.SVG"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/fonts/a.woff2"), "font/woff2");
  // The dot belongs to the directory, so the file has no extension and gets the general binary
  // type.
  EXPECT_EQ(mime_type_for("/dir.v2/noext"), "application/octet-stream");
}

TEST(AssetProtocol, PagePolicyGainsTheHashSourcesInScriptSrcOnly) {
  const auto table = build_table();
  const std::string policy(kPolicy);
  const auto response = serve_asset(table, &policy, "/");
  ASSERT_TRUE(response && response->csp);
  std::string expected(kPolicy);
  std::string sources;
  for (const auto& h : global_hashes()) sources += " " + h.text;
  // Each source brings its own leading space, so the text goes in right before the semicolon that
  // ends script-src.
  expected.insert(expected.find("; style-src"), sources);
  EXPECT_EQ(*response->csp, expected);
  EXPECT_EQ(response->bytes, *table.get("/index.html"));

  // Files other than pages carry no policy.
  EXPECT_FALSE(serve_asset(table, &policy, "/assets/index-D8qcmhCY.js")->csp);
}

TEST(AssetProtocol, NonceMarkersGetFreshNoncesOnEveryRequest) {
  // Two script markers in one page show that each occurrence gets a nonce of its own, not one per
  // page or per kind.
  const std::string page = std::string("<script nonce=\"") + std::string(kScriptNonceMarker) +
                           "\"></script><script nonce=\"" + std::string(kScriptNonceMarker) +
                           "\"></script><style nonce=\"" + std::string(kStyleNonceMarker) + "\"></style>";
  // The third argument ties hashes to a single page; the empty second one means no global hashes.
  const test::MemoryAssets table(Files{{"/index.html", page}}, {},
                                 {{"/index.html", {{CspHashSource::Kind::Style, "'sha256-style='"}}}});
  const std::string policy = "default-src 'self'; img-src data:";

  const auto first = serve_asset(table, &policy, "/");
  const auto second = serve_asset(table, &policy, "/");
  ASSERT_TRUE(first && first->csp && second && second->csp);
  EXPECT_EQ(first->bytes.find("__QUORVEL_"), std::string::npos);
  EXPECT_NE(first->bytes, second->bytes);

  // Each marker became a nonce that the policy lists, in a directive that
  // was created with 'self' because the policy lacked it.
  const std::regex nonce_attr("nonce=\"([0-9a-f]{32})\"");
  std::vector<std::string> nonces;
  for (auto it = std::sregex_iterator(first->bytes.begin(), first->bytes.end(), nonce_attr); it != std::sregex_iterator();
       ++it)
    nonces.push_back((*it)[1]);
  // Indexes 0 and 1 are the script nonces and 2 is the style nonce, in page order. Stopping on a
  // wrong count keeps the indexing below in range.
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_NE(nonces[0], nonces[1]);
  // New directives go to the end, script-src before style-src, and the nonce comes before the
  // page's own hash.
  EXPECT_EQ(*first->csp, "default-src 'self'; img-src data:; script-src 'self' 'nonce-" + nonces[0] + "' 'nonce-" +
                             nonces[1] + "'; style-src 'self' 'nonce-" + nonces[2] + "' 'sha256-style='");
}

TEST(AssetProtocol, DirectivesWithoutNewSourcesStayAsConfigured) {
  const test::MemoryAssets table(Files{{"/index.html", "<p>plain</p>"}});
  // The extra spaces and the closing semicolon vanish because the directives are written out
  // afresh. The page has no markers or hashes, so script-src gains no 'self' and no style-src is
  // created.
  const std::string policy = "default-src 'self';  script-src 'unsafe-inline' ;";
  const auto response = serve_asset(table, &policy, "/");
  ASSERT_TRUE(response && response->csp);
  EXPECT_EQ(*response->csp, "default-src 'self'; script-src 'unsafe-inline'");
}

TEST(AssetProtocol, PagesWithInvalidUtf8AreServedAsText) {
  const test::MemoryAssets table(Files{{"/index.html", "<p>\xff</p>"}});
  const std::string policy = "default-src 'self'";
  // With a policy the page is handled as text, so the byte 0xFF, which UTF-8 never uses, becomes
  // the three bytes of U+FFFD. Without a policy the stored bytes pass unchanged.
  EXPECT_EQ(serve_asset(table, &policy, "/")->bytes, "<p>\xEF\xBF\xBD</p>");
  EXPECT_EQ(serve_asset(table, nullptr, "/")->bytes, "<p>\xff</p>");
}

}  // namespace
}  // namespace qv::framework
