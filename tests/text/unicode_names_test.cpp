/*
 * Checks how names stored as UTF-16 or in a DOS code page become the program's inner bytes, which
 * are GBK pairs or four-byte GB18030 codes. Tables of cases cover both converters, a loop compares
 * the ideographs with iconv, and the last test checks that cutting to 255 bytes respects
 * characters of one, two and four bytes.
 */
#include "text/unicode_names.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/gbk_bytes.h"
#include "text/short_string.h"

namespace kestra {

namespace {

// Taking a vector lets the tests pass units as a braced list.
std::string FromUnits(std::vector<std::uint16_t> units) {
  return InnerFromUtf16(units);
}

struct Utf16Case {
  const char* what;
  std::vector<std::uint16_t> units;
  std::string inner;
};

class InnerFromUtf16Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(InnerFromUtf16Test, Converts) {
  EXPECT_EQ(FromUnits(GetParam().units), GetParam().inner) << GetParam().what;
}

// Zero and FFFF units vanish, while a surrogate without its partner becomes one underscore and the
// unit after it is kept. D83D DE00 together are U+1F600 and give one four-byte code. The tests are
// named by index because the labels hold blanks and commas, which test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Characters, InnerFromUtf16Test,
    ::testing::Values(
        Utf16Case{"ascii", {'a', 'B', '1'}, "aB1"},
        Utf16Case{"ideograph as GBK", {0x4E2D, 0x6587}, "\xD6\xD0\xCE\xC4"},
        Utf16Case{"trail byte 5Ch", {0x4E57}, "\x81\x5C"},
        Utf16Case{"Latin-1 through GB18030, not one byte", {0x00E9}, "\xA8\xA6"},
        Utf16Case{"middle dot", {0x00B7}, "\xA1\xA4"},
        Utf16Case{"fullwidth digit", {0xFF11}, "\xA3\xB1"}, Utf16Case{"euro", {0x20AC}, "\xA2\xE3"},
        Utf16Case{"trade mark, four bytes", {0x2122}, "\x81\x36\xBE\x34"},
        Utf16Case{"hangul, four bytes", {0xD55C}, "\x83\x36\x84\x33"},
        Utf16Case{"surrogate pair is one character", {0xD83D, 0xDE00}, "\x94\x39\xFC\x36"},
        Utf16Case{"zero and padding dropped", {'a', 0x0000, 'b', 0xFFFF, 0xFFFF}, "ab"},
        Utf16Case{"lone high surrogate", {'a', 0xD800, 'b'}, "a_b"},
        Utf16Case{"lone low surrogate", {0xDC00}, "_"},
        Utf16Case{"high surrogate at the end", {'x', 0xDBFF}, "x_"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// Every ideograph the old program knew (U+4E00..U+9FA5) against the system's
// GBK converter: names that were right stay byte-identical.
TEST(InnerFromUtf16, IdeographsKeepTheirGbkBytes) {
  iconv_t cd = iconv_open("GBK", "UTF-16LE");
  ASSERT_NE(reinterpret_cast<std::intptr_t>(cd), -1);
  int mismatches = 0;
  for (std::uint32_t code = 0x4E00; code <= 0x9FA5; ++code) {
    char in[2] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    char out[4];
    char* in_ptr = in;
    char* out_ptr = out;
    size_t in_left = 2, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1));
    const std::string expected(out, static_cast<size_t>(out_ptr - out));
    // The count goes up on each difference, but only the first four are listed; the check after
    // the loop still fails on the total.
    if (FromUnits({static_cast<std::uint16_t>(code)}) != expected && ++mismatches < 5) {
      ADD_FAILURE() << "U+" << std::hex << code;
    }
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0);
}

// The result is 1020 bytes, far over what a ShortString holds, so the conversion itself must not
// cut.
TEST(InnerFromUtf16, LongNamesAreHeldWhole) {
  const std::vector<std::uint16_t> units(255, 0xD55C);  // 4 bytes each
  EXPECT_EQ(FromUnits(units).size(), 4u * 255u);
}

struct CodePageCase {
  const char* code_page;
  std::string bytes;
  std::string inner;
};

class InnerFromCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(InnerFromCodePageTest, Converts) {
  EXPECT_EQ(InnerFromCodePage(GetParam().bytes, CodePage{GetParam().code_page}), GetParam().inner)
      << GetParam().code_page;
}

// The same character can come from different pages: A4 A4 in BIG5 and D6 D0 in CP936 both give D6
// D0. CP936 bytes pass through even when they form no valid pair, and a lone BIG5 lead byte is
// kept as it is.
INSTANTIATE_TEST_SUITE_P(
    CodePages, InnerFromCodePageTest,
    ::testing::Values(CodePageCase{"CP936", "\xD6\xD0", "\xD6\xD0"},
                      CodePageCase{"CP936", "\x80\xFF", "\x80\xFF"},  // kept as stored
                      CodePageCase{"CP850", "CAF\x90", "CAF\x81\x30\x87\x37"},
                      CodePageCase{"CP437", "\x82t\x82", "\xA8\xA6t\xA8\xA6"},
                      CodePageCase{"CP866", "\xA0\xA1", "\xA7\xD1\xA7\xD2"},
                      CodePageCase{"BIG5", "\xA4\xA4", "\xD6\xD0"},
                      CodePageCase{"BIG5", "\xA4", "\xA4"}),  // undecodable: unchanged
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// What is shown is cut at 255 bytes, never inside a character.
TEST(ShortStringCut, EndsBetweenCharacters) {
  std::string text;
  // Each round adds two four-byte characters, 560 bytes in all; 63 whole characters fit into 255
  // bytes, which gives 252.
  for (int i = 0; i < 70; ++i) text += "\x81\x30\x81\x30";
  EXPECT_EQ(ShortString(text).size(), 252u);
  ShortString joined("a");
  joined.Append(std::string(127, '\xD6'));  // pairs D6 D6
  // 127 bytes are 63 pairs and one lead byte left over; all of them fit, so the half pair stays at
  // the end.
  EXPECT_EQ(joined.size(), 128u);
  // The first new byte completes that half pair, so boundaries must be counted from the start of
  // the joined text. Counted from the added bytes alone, the 127 free places would take only 126
  // and the size would be 254.
  joined.Append(std::string(200, '\xD6'));
  EXPECT_EQ(joined.size(), 255u);  // "a" and 127 pairs
  EXPECT_EQ(CharBoundaryAtMost(text, 255), 252u);
}

}  // namespace

}  // namespace kestra
