#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/embed-assets/embedder.hpp"

namespace qv::embed {
namespace {

TEST(NormalizeCrlf, ReplacesOnlyCarriageReturnLineFeedPairs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"lone\rreturn", "lone\rreturn"},
      {"\r\r\n", "\r\n"},
      {"\n\r", "\n\r"},
      {"end\r", "end\r"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_crlf(input), expected) << input;
}

TEST(HashSource, MatchesTheDigestOfTheNormalisedText) {
  // Expected values from `printf ... | openssl dgst -sha256 -binary | base64`
  // over the text with LF line ends.
  EXPECT_EQ(sha256_hash_source("window.first = 1;\r\nwindow.second = 2;"),
            "'sha256-5YpP/y8k9o0B+Hvz38oQPsie8lKUYyW2ojHoE1jxz4U='");
  EXPECT_EQ(sha256_hash_source("window.first = 1;\nwindow.second = 2;"),
            "'sha256-5YpP/y8k9o0B+Hvz38oQPsie8lKUYyW2ojHoE1jxz4U='");
  EXPECT_EQ(sha256_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_hash_source("x").size(), 53u);
}

TEST(InlineScripts, FindsTheScriptsWithoutSource) {
  struct Case {
    std::string html;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {R"(<script type="module" src="./a.js"></script>)", {}},
      {R"(<script>one()</script><p>x</p><script defer>two()</script>)", {"one()", "two()"}},
      {R"(<SCRIPT>upper()</SCRIPT>)", {"upper()"}},
      {R"(<!-- <script>hidden()</script> --><script>shown()</script>)", {"shown()"}},
      {R"(<script data-src="x">attribute named like src()</script>)", {"attribute named like src()"}},
      {R"(<script title="a > b">quoted()</script>)", {"quoted()"}},
      {R"(<script SRC=x.js></script>)", {}},
      {R"(<scripts>not a script</scripts><noscript>no</noscript>)", {}},
      {R"(<script></script>)", {""}},
      {R"(<script>unclosed())", {"unclosed()"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.expected) << c.html;
}

TEST(CppStringLiteral, EscapesEverythingThatIsNotPlainPrintable) {
  EXPECT_EQ(cpp_string_literal("ab"), "\"ab\"");
  EXPECT_EQ(cpp_string_literal(std::string("\"\\?\0" "1\n", 6)), "\"\\042\\134\\077\\0001\\012\"");
}

}  // namespace
}  // namespace qv::embed
