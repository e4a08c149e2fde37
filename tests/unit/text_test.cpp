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
