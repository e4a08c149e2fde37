/*
 * Checks the helper that adds the loopback names to a proxy-exception list in an environment
 * variable, and the splitter that breaks such a list into entries. A table row puts the variable
 * in its starting state, runs the rewrite once and reads the result back. The rows share one
 * process-wide variable, so each sets or unsets it first and does not depend on what another row
 * left.
 */
#include "shell/lib/no_proxy.hpp"
#include "../support/param_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::shell {
namespace {

struct NoProxyCase {
  const char* name;
  const char* before;  // nullptr: unset
  const char* after;
};

class NoProxyTable : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyTable, RewritesTheVariable) {
  const auto& c = GetParam();
  if (c.before == nullptr) {
    ::unsetenv("QUORVEL_TEST_NO_PROXY");
  } else {
    ::setenv("QUORVEL_TEST_NO_PROXY", c.before, 1);
  }
  add_loopback_no_proxy("QUORVEL_TEST_NO_PROXY");
  EXPECT_STREQ(std::getenv("QUORVEL_TEST_NO_PROXY"), c.after);
}

QV_PRINT_CASES_BY_NAME(NoProxyCase)
INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyTable,
    ::testing::Values(
        NoProxyCase{"Unset", nullptr, "127.0.0.1,localhost,::1"},
        NoProxyCase{"Empty", "", "127.0.0.1,localhost,::1"},
        NoProxyCase{"OtherHostBlanksEmptyEntryCapitalLocalhost", "  proxy.corp  ,,LOCALHOST",
                    "proxy.corp,LOCALHOST,127.0.0.1,::1"},
        NoProxyCase{"AllPresentInOtherOrder", " ::1 , localhost,127.0.0.1,", "::1,localhost,127.0.0.1"},
        // Unicode white space (no-break space, ideographic space) is trimmed too.
        NoProxyCase{"UnicodeBlanks", "\xC2\xA0" "a.example\xE3\x80\x80", "a.example,127.0.0.1,localhost,::1"},
        // Only ASCII letters fold: a look-alike with a dotless i is another host.
        NoProxyCase{"NonAsciiLookalike", "local\xC4\xB1host", "local\xC4\xB1host,127.0.0.1,localhost,::1"},
        NoProxyCase{"InvalidUtf8CountsAsEmpty", "bad\xFF", "127.0.0.1,localhost,::1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoProxyEntries, TrimsAndDropsEmptyPieces) {
  EXPECT_EQ(collect_no_proxy_entries(" a ,\t,b,, c\r\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(collect_no_proxy_entries("").empty());
  EXPECT_TRUE(collect_no_proxy_entries(" , ,").empty());
}

}  // namespace
}  // namespace qv::shell
