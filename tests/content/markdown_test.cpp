#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/markdown.hpp"
#include "../support/param_names.hpp"

namespace {

constexpr const char* kAttrs = R"( class="external-link" target="_blank" rel="noopener noreferrer">)";

std::string anchor(const std::string& href, const std::string& title = {}) {
  std::string a = "<a href=\"" + href + "\"";
  if (!title.empty()) a += " title=\"" + title + "\"";
  return a + kAttrs;
}

struct MarkdownCase {
  const char* name;
  std::string markdown;
  std::string html;
};

class MarkdownRender : public ::testing::TestWithParam<MarkdownCase> {};

TEST_P(MarkdownRender, WritesExpectedHtml) {
  EXPECT_EQ(qv::shell::render_markdown_html(GetParam().markdown).value(), GetParam().html);
}

QV_PRINT_CASES_BY_NAME(MarkdownCase)
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownRender,
    ::testing::Values(
        MarkdownCase{"Empty", "", ""},
        MarkdownCase{"Tildes", "~~gone~~ and ~one~", "<p><del>gone</del> and <del>one</del></p>\n"},
        // Attribute order href, title, class, target, rel; the destination
        // gets link escaping, the title text escaping.
        MarkdownCase{"TitleWithQuote", R"([x](http://a.b/c?d=1&e='f' "say \"hi\" & <b>"))",
                     "<p>" + anchor("http://a.b/c?d=1&amp;e=&#x27;f&#x27;", "say &quot;hi&quot; &amp; &lt;b&gt;") +
                         "x</a></p>\n"},
        MarkdownCase{"NonAsciiDestinationIsPercentEncoded", "<https://auto.link/ä>",
                     "<p>" + anchor("https://auto.link/%C3%A4") + "https://auto.link/ä</a></p>\n"},
        MarkdownCase{"BareAddresses", "see www.example.com/path and me@example.com",
                     "<p>see " + anchor("http://www.example.com/path") + "www.example.com/path</a> and " +
                         anchor("mailto:me@example.com") + "me@example.com</a></p>\n"},
        MarkdownCase{"ReferenceLink", "[ref]\n\n[ref]: /u 't'",
                     "<p>" + anchor("/u", "t") + "ref</a></p>\n"},
        MarkdownCase{"ImageInsideLinkAndAlone", "[![alt](img.png)](http://l)\n\n![alone](a.png \"t\")",
                     "<p>" + anchor("http://l") + "<img src=\"img.png\" alt=\"alt\" /></a></p>\n" +
                         "<p><img src=\"a.png\" alt=\"alone\" title=\"t\" /></p>\n"},
        MarkdownCase{"RawDivPassesThrough", "<div class=\"x\">\n*raw*\n</div>\n",
                     "<div class=\"x\">\n*raw*\n</div>\n"},
        MarkdownCase{"AnySchemePassesThrough", "[j](javascript:alert(1))",
                     "<p>" + anchor("javascript:alert(1)") + "j</a></p>\n"},
        MarkdownCase{"TaskItems", "- [ ] open\n- [x] done\n",
                     "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> open</li>\n"
                     "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n</ul>\n"},
        MarkdownCase{"AlignedColumns", "| a | b |\n|:--|--:|\n| 1 | 2 |\n",
                     "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n"
                     "</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n</tr>\n"
                     "</tbody>\n</table>\n"},
        MarkdownCase{"FencedCodeAndSoftBreak", "```js foo\nlet a = '<';\n```\na\nb",
                     "<pre><code class=\"language-js\">let a = '&lt;';\n</code></pre>\n<p>a\nb</p>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownCommand, AlwaysAnswersTheHtml) {
  const auto answer = qv::shell::parse_markdown_command("*hi*");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "<p><em>hi</em></p>\n");
}

// The command runs as a task, so calls arrive on several worker threads at
// once, the very first ones included.
TEST(MarkdownCommand, ConcurrentCallsRenderTheSame) {
  const std::string text = "| a |\n|---|\n| ~~b~~ www.x.org |\n\n- [x] [l](/u \"t\")\n";
  const std::string expected = qv::shell::render_markdown_html(text).value();
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) r = qv::shell::render_markdown_html(text).value();
  });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
