#include "util/text.hpp"

#include <gtest/gtest.h>

namespace qv::util {
namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode(" \t\r\n x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode("\xC2\xA0x\xE2\x80\xA8"), "x");      // no-break space, line separator
  EXPECT_EQ(trim_unicode("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("x\xFF "), "x\xFF");  // invalid bytes stop the trim
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, then the next byte.
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  // Surrogates and overlong forms are invalid.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(ascii_iequals("LocalHost", "localhost"));
  EXPECT_FALSE(ascii_iequals("localhost", "localhost "));
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // Ä vs ä
  EXPECT_EQ(ascii_lower("PowerShell.EXE"), "powershell.exe");
}

}  // namespace
}  // namespace qv::util

#include <regex>
#include <set>

#include "util/uuid.hpp"

namespace qv::util {
namespace {

TEST(Uuid, IsAFreshVersionFourUuidEachTime) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace qv::util
