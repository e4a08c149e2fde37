#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/semver.hpp"

namespace {

using qv::util::parse_semver;

TEST(SemVer, ParsesAndWritesBack) {
  for (const char* text : {"0.0.0", "1.4.2", "1.4.2-beta.1+build.5", "1.0.0-0A.is.legal", "1.0.0+001",
                           "18446744073709551615.0.0", "1.0.0-x-y-z.--"}) {
    const auto v = parse_semver(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error();
    EXPECT_EQ(v->to_string(), text);
  }
}

TEST(SemVer, RefusesWithADescription) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {"", "empty string, expected a semantic version"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3\n1.2.4", "unexpected character byte 0x0a after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release identifier"},
  };
  for (const auto& [text, error] : cases) {
    const auto v = parse_semver(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error(), error) << text;
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // Each version ranks strictly above the one before it.
  const std::vector<const char*> ascending{
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",   "1.0.0",         "1.0.0+01",         "1.0.0+1",    "1.0.0+2",      "1.0.0+a",
      "1.2.3",        "1.9.0",         "1.10.0",           "2.0.0",
  };
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    const auto lo = parse_semver(ascending[i - 1]).value();
    const auto hi = parse_semver(ascending[i]).value();
    EXPECT_LT(lo, hi) << ascending[i - 1] << " < " << ascending[i];
    EXPECT_GT(hi, lo);
  }
  EXPECT_EQ(parse_semver("1.2.3-beta+x").value(), parse_semver("1.2.3-beta+x").value());
}

}  // namespace
