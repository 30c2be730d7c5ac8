/*
 * Checks the conversions of names to UTF-8, from UTF-16 units and from bytes in a DOS or Windows
 * code page, and the cutting of long GBK text. Tables give the odd cases, and iconv serves as the
 * reference for the rest of the Basic Multilingual Plane. The code page table is used twice: for
 * single conversions, and for one CodePageNames object that is kept from name to name.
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

// Takes a vector by value so that a test can pass a braced list of units directly.
std::string FromUnits(std::vector<std::uint16_t> units) {
  return Utf8FromUtf16(units);
}

struct Utf16Case {
  const char* what;
  std::vector<std::uint16_t> units;
  std::string utf8;
};

class Utf8FromUtf16Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf8FromUtf16Test, Converts) {
  EXPECT_EQ(FromUnits(GetParam().units), GetParam().utf8) << GetParam().what;
}

// A surrogate pair joins into one code: D83Dh, DE00h gives 10000h + (3Dh << 10) + 200h = 1F600h. A
// half without its partner becomes one "_", and the unit after it is still converted, as in "a_b".
// Units 0 and FFFFh leave nothing behind.
INSTANTIATE_TEST_SUITE_P(
    Characters, Utf8FromUtf16Test,
    ::testing::Values(Utf16Case{"ascii", {'a', 'B', '1'}, "aB1"},
                      Utf16Case{"ideographs", {0x4E2D, 0x6587}, "中文"},
                      Utf16Case{"whose GBK trail byte is 5Ch", {0x4E57}, "乗"},
                      Utf16Case{"Latin-1", {0x00E9}, "é"}, Utf16Case{"middle dot", {0x00B7}, "·"},
                      Utf16Case{"fullwidth digit", {0xFF11}, "１"},
                      Utf16Case{"euro", {0x20AC}, "€"}, Utf16Case{"trade mark", {0x2122}, "™"},
                      Utf16Case{"hangul", {0xD55C}, "한"},
                      Utf16Case{"surrogate pair is one character", {0xD83D, 0xDE00}, "😀"},
                      Utf16Case{
                          "zero and padding dropped", {'a', 0x0000, 'b', 0xFFFF, 0xFFFF}, "ab"},
                      Utf16Case{"lone high surrogate", {'a', 0xD800, 'b'}, "a_b"},
                      Utf16Case{"lone low surrogate", {0xDC00}, "_"},
                      Utf16Case{"high surrogate at the end", {'x', 0xDBFF}, "x_"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// Every character of the Basic Multilingual Plane that is no surrogate,
// against the system's converter.
TEST(Utf8FromUtf16, AgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  // iconv_open reports failure as the value -1 cast to its handle type, not as null.
  ASSERT_NE(reinterpret_cast<std::intptr_t>(cd), -1);
  int mismatches = 0;
  // 0 and FFFFh are left out because the conversion drops them, while iconv would give bytes for
  // them.
  for (std::uint32_t code = 1; code < 0xFFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    // UTF-16LE has the low byte first: 4E2Dh is passed as 2Dh, 4Eh.
    char in[2] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    char out[4];
    char* in_ptr = in;
    char* out_ptr = out;
    size_t in_left = 2, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1));
    const std::string expected(out, static_cast<size_t>(out_ptr - out));
    // Every mismatch is counted for the check at the end, but only the first four are printed.
    if (FromUnits({static_cast<std::uint16_t>(code)}) != expected && ++mismatches < 5) {
      ADD_FAILURE() << "U+" << std::hex << code;
    }
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8FromUtf16, LongNamesAreHeldWhole) {
  // The result is 765 bytes, three times what a ShortString holds, and must not be cut.
  const std::vector<std::uint16_t> units(255, 0xD55C);  // 3 bytes each
  EXPECT_EQ(FromUnits(units).size(), 3u * 255u);
}

struct CodePageCase {
  const char* code_page;
  std::string bytes;
  std::string utf8;
};

class Utf8FromCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(Utf8FromCodePageTest, Converts) {
  EXPECT_EQ(Utf8FromCodePage(GetParam().bytes, CodePage{GetParam().code_page}), GetParam().utf8)
      << GetParam().code_page;
}

// The order of rows matters to DecodeAsEachNameAlone: each undecodable row is followed by one of
// another code page, the last by the first row of the next round. The lone A4h is a lead byte
// without its trail byte.
const std::vector<CodePageCase> kCodePageCases = {
    {"CP936", "\xD6\xD0", "中"},   {"CP936", "\x80\xFF", "\x80\xFF"},  // undecodable: unchanged
    {"GBK", "\x81\x5C", "乗"},     {"CP850", "CAF\x90", "CAFÉ"},
    {"CP437", "\x82t\x82", "été"}, {"CP866", "\xA0\xA1", "аб"},
    {"BIG5", "\xA4\xA4", "中"},    {"BIG5", "\xA4", "\xA4"},  // undecodable: unchanged
};

INSTANTIATE_TEST_SUITE_P(CodePages, Utf8FromCodePageTest, ::testing::ValuesIn(kCodePageCases),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

// One kept converter gives what a new one gives, name after name: after an
// undecodable byte, and when the code page changes between names.
TEST(CodePageNames, DecodeAsEachNameAlone) {
  CodePageNames kept;
  for (int round = 0; round < 2; ++round) {
    for (const CodePageCase& c : kCodePageCases) {
      EXPECT_EQ(kept.Utf8(c.bytes, CodePage{c.code_page}), c.utf8) << c.code_page;
      // Asked again at once, so the second answer follows directly on the first, even where that
      // one could not be decoded.
      EXPECT_EQ(kept.Utf8(c.bytes, CodePage{c.code_page}), c.utf8) << c.code_page << " again";
    }
  }
  const CodePageNames copy = kept;
  CodePageNames copied = copy;
  EXPECT_EQ(copied.Utf8("\xD6\xD0", CodePage{"CP936"}), "中");
}

// What is shown is cut at 255 bytes, never inside a character.
TEST(ShortStringCut, EndsBetweenCharacters) {
  std::string text;
  // 81h 30h 81h 30h is one four-byte character. 70 of them make 280 bytes, and the last boundary
  // up to 255 is 63 * 4 = 252.
  for (int i = 0; i < 70; ++i) text += "\x81\x30\x81\x30";
  EXPECT_EQ(ShortString(text).size(), 252u);
  ShortString joined("a");
  // These 128 bytes fit and are kept, though the last D6h is half a pair; the next Append
  // completes it. The cut then falls at 1 + 127 * 2 = 255.
  joined.Append(std::string(127, '\xD6'));  // pairs D6 D6
  EXPECT_EQ(joined.size(), 128u);
  joined.Append(std::string(200, '\xD6'));
  EXPECT_EQ(joined.size(), 255u);  // "a" and 127 pairs
  EXPECT_EQ(CharBoundaryAtMost(text, 255), 252u);
}

}  // namespace

}  // namespace kestra
