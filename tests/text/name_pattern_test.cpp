/*
 * Checks MatchesPattern against a table of patterns, names and expected answers, one test per row.
 * The rows cover dots, wildcards, letter case and two-byte GBK characters.
 */
#include "text/name_pattern.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/host_files_fixture.h"

namespace kestra {

namespace {

struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// gtest prints a row through this operator; some rows hold raw bytes such as 81h, so both strings
// go through Printable first.
std::ostream& operator<<(std::ostream& out, const PatternCase& c) {
  return out << Printable(c.pattern) << " " << Printable(c.name);
}

class MatchesPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(MatchesPatternTest, MatchesLikeWin32) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
      << "pattern " << c.pattern << " name " << c.name;
}

// A final dot in a pattern asks for a name without an extension: "*." takes "disk" but not
// "disk.img". "?" stands for exactly one character, so "DISK?.IMG" refuses both "disk.img" and
// "disk12.img". The row with the long run of A can only fail, and a matcher that retried every
// split between its stars would take very long over it.
INSTANTIATE_TEST_SUITE_P(
    Patterns, MatchesPatternTest,
    ::testing::Values(
        PatternCase{"*.*", "README", true}, PatternCase{"*.*", "disk.img", true},
        PatternCase{"*.*", "a.b.c", true}, PatternCase{"*.*", ".", true},
        PatternCase{"*", "..", true}, PatternCase{"*.IMG", "disk.img", true},
        PatternCase{"*.IMG", "DISK.Img", true}, PatternCase{"*.IMG", "disk.img.bak", false},
        PatternCase{"*.IMG", "img", false}, PatternCase{"*.IMG", ".img", true},
        PatternCase{"*.IMG", "..", false}, PatternCase{"DISK?.IMG", "disk1.img", true},
        PatternCase{"DISK?.IMG", "disk.img", false}, PatternCase{"DISK?.IMG", "disk12.img", false},
        PatternCase{"D*K*.IMG", "dark.disk.img", true},
        PatternCase{"*A*A*A*A*B", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
        PatternCase{"DISK.*", "disk", true}, PatternCase{"DISK.", "disk", true},
        PatternCase{"*.", "disk", true}, PatternCase{"*.", "disk.img", false},
        PatternCase{"DISK.IMG", "disk.img", true}, PatternCase{"DISK.IMG", "disk.imgx", false},
        PatternCase{".", ".", true}, PatternCase{".", "..", false}, PatternCase{"..", "..", true},
        // A GBK pair is one character for "?", and is compared whole.
        PatternCase{"?.TXT", "\x81\x5C.txt", true}, PatternCase{"??.TXT", "\x81\x5C.txt", false},
        PatternCase{"\x81\x5C*", "\x81\x5C.TXT", true},
        PatternCase{"\x81\x7C*", "\x81\x5C.TXT", false},
        // Trail bytes that look like letters are never folded.
        PatternCase{"\x81\x61", "\x81\x41", false}, PatternCase{"\x81\x41", "\x81\x41", true}));

}  // namespace

}  // namespace kestra
