/*
 * Checks the 255-byte limit of ShortString and the helpers that cut, trim, pad and convert such
 * strings. Many cases sit at an edge: a count beyond the text, a result over the limit, or a
 * buffer without a terminator.
 */
#include "text/string_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace kestra {

TEST(ShortStringTest, KeepsAtMost255BytesWhenAssignedOrJoined) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(ShortString(long_text).size(), 255u);
  ShortString s(std::string(250, 'a'));
  // Only 5 of the 10 bytes fit after 250, and the first ones are kept.
  s += ShortString("0123456789");
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.view().substr(250), "01234");
  EXPECT_EQ((ShortString(long_text) + "tail").size(), 255u);
}

TEST(StringHelpersTest, PartsOfAString) {
  EXPECT_EQ(LastChar(""), '\0');
  EXPECT_EQ(LastChar("AB"), 'B');
  EXPECT_EQ(LeftStr("ABC", 0), "");
  EXPECT_EQ(LeftStr("ABC", 2), "AB");
  EXPECT_EQ(LeftStr("ABC", 5), "ABC");
  EXPECT_EQ(RightStr("ABC", 2), "BC");
  EXPECT_EQ(RightStr("ABC", 4), "ABC");
  // Positions count from 1, so 2 names the B; a count past the end, as in the next case, gives
  // what is left.
  EXPECT_EQ(MidStr("ABCDE", 2, 3), "BCD");
  EXPECT_EQ(MidStr("ABCDE", 4, 9), "DE");
}

TEST(StringHelpersTest, UpperCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCaseAscii("/s/l disk\xE4.img"), "/S/L DISK\xE4.IMG");
  EXPECT_EQ(UpperCaseAscii("\xD6\xD0z"), "\xD6\xD0Z");
}

TEST(StringHelpersTest, TrimmingRemovesBlanksOnly) {
  EXPECT_EQ(TrimLeftSpaces("  a b "), "a b ");
  EXPECT_EQ(TrimRightSpaces("  a b  "), "  a b");
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimLeftSpaces("\t a"), "\t a");
  EXPECT_EQ(TrimSpaces("    "), "");
  // A full string of 255 bytes, one blank and 254 letters, loses just the blank.
  const ShortString padded(" " + std::string(254, 'q'));
  EXPECT_EQ(TrimLeftSpaces(padded), ShortString(std::string(254, 'q')));
}

TEST(StringHelpersTest, RepeatAndZeroPad) {
  EXPECT_EQ(RepeatStr("0", 0), "");
  EXPECT_EQ(RepeatStr("ab", 3), "ababab");
  // 300 bytes would result, so the repeat is cut at the limit.
  EXPECT_EQ(RepeatStr("abc", 100).size(), 255u);
  EXPECT_EQ(ZeroPad(5, 2), "05");
  EXPECT_EQ(ZeroPad(7, 3), "007");
  EXPECT_EQ(ZeroPad(123, 2), "123");
  EXPECT_EQ(ZeroPad(0, 2), "00");
}

TEST(StringHelpersTest, ZeroTerminatedFormRoundTrips) {
  ShortString full(std::string(255, 'z'));
  ShortBuffer& buffer = full.Buffer();
  // The text moves down over the length byte at index 0, so 255 letters fill 0 to 254 and the
  // terminator takes 255.
  ToZeroTerminated(buffer);
  EXPECT_EQ(buffer[254], 'z');
  EXPECT_EQ(buffer[255], 0);
  FromZeroTerminated(buffer);
  EXPECT_EQ(full, ShortString(std::string(255, 'z')));

  ShortBuffer empty{};
  FromZeroTerminated(empty);
  EXPECT_EQ(empty[0], 0);

  ShortBuffer unterminated;
  unterminated.fill('k');
  FromZeroTerminated(unterminated);
  // With no zero to be found, the length stops at 255, the most its one byte can hold.
  EXPECT_EQ(unterminated[0], 255);
}

}  // namespace kestra
