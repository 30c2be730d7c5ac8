/*
 * Checks the conversion of single UTF-16 units to two-byte GBK codes: first known samples, then
 * units that must give an empty result, then the table's whole range against iconv.
 */
#include "text/gbk_table.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kestra {

namespace {

TEST(UnicodeToGbkTest, KnownCharacters) {
  EXPECT_EQ(UnicodeToGbk(0x4E00), "\xD2\xBB");
  EXPECT_EQ(UnicodeToGbk(0x4E2D), "\xD6\xD0");
  EXPECT_EQ(UnicodeToGbk(0x9FA5), "\xFD\x9B");
  EXPECT_EQ(UnicodeToGbk(0x4E57), "\x81\x5C");
}

TEST(UnicodeToGbkTest, OutsideTheIdeographBlockGivesNothing) {
  // 4DFF and 9FA6 lie one step outside the 4E00 and 9FA5 tested above, so a range check that is
  // off by one shows here.
  for (const std::uint16_t unit :
       std::initializer_list<std::uint16_t>{0x4DFF, 0x9FA6, 0x0041, 0x00E9, 0xD800, 0xFFFF}) {
    EXPECT_EQ(UnicodeToGbk(unit), "") << std::hex << unit;
  }
}

// The whole table against the system's own GBK converter, one code point at a
// time, so a shifted or truncated table cannot pass.
TEST(UnicodeToGbkTest, WholeTableMatchesIconv) {
  iconv_t cd = iconv_open("GBK", "UTF-16LE");
  ASSERT_NE(reinterpret_cast<std::intptr_t>(cd), -1) << "iconv_open fails with (iconv_t)-1";
  int mismatches = 0;
  for (std::uint32_t code = kGbkTableFirst; code <= kGbkTableLast; ++code) {
    // The low byte goes first, as UTF-16LE asks: 4E2D is passed as 2D 4E.
    char in[2] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    char out[4];
    // iconv advances the pointers it is given, so copies are passed and out_ptr - out is the
    // length written.
    char* in_ptr = in;
    char* out_ptr = out;
    size_t in_left = 2, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1));
    const std::string expected(out, static_cast<size_t>(out_ptr - out));
    ASSERT_EQ(expected.size(), 2u) << "U+" << std::hex << code;
    const ShortString got = UnicodeToGbk(static_cast<std::uint16_t>(code));
    // Every mismatch is counted but only the first four are printed, so a shifted table does not
    // flood the log.
    if (got.view() != expected && ++mismatches < 5) {
      ADD_FAILURE() << "U+" << std::hex << code;
    }
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

}  // namespace kestra
