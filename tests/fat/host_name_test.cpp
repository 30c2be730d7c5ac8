#include "write/host_name.h"

#include <gtest/gtest.h>

#include <string>

#include "text/string_helpers.h"

namespace kestra {

namespace {

struct NameCase {
  std::string image_name;
  std::string host_name;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.image_name);
}

class SafeHostComponentTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeHostComponentTest, GivesOneSafeComponent) {
  const NameCase& c = GetParam();
  EXPECT_EQ(SafeHostComponent(c.image_name), c.host_name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeHostComponentTest,
    ::testing::Values(
        // Ordinary names stay as they are, blanks and dots included.
        NameCase{"README.TXT", "README.TXT"}, NameCase{"Report 2011.doc", "Report 2011.doc"},
        NameCase{"...", "..."}, NameCase{".profile", ".profile"},
        NameCase{"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},
        // Separators and control bytes never reach the host.
        NameCase{"a/b", "a_b"}, NameCase{"a\\b", "a_b"}, NameCase{"/etc/passwd", "_etc_passwd"},
        NameCase{"..\\..\\x", ".._.._x"}, NameCase{"../x", ".._x"},
        NameCase{std::string("a\x01\x1F\x7F"
                             "b"),
                 "a___b"},
        NameCase{"C:..", "C_.."}, NameCase{"C:", "C_"},
        // Nothing safe left: the entry must not be created.
        NameCase{"", ""}, NameCase{".", ""}, NameCase{"..", ""}, NameCase{" .. ", ""},
        NameCase{"   ", ""},
        // Characters beside them are kept whole, and so is
        // a byte that is no character.
        NameCase{"\xE4\xB9\x97\\", "\xE4\xB9\x97_"}, NameCase{"\\\xE4\xB9\x97/", "_\xE4\xB9\x97_"},
        NameCase{"\x81\x5C", "\x81_"}, NameCase{"\x81\x01", "\x81_"}));

bool IsSeparatorOrControl(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/';
}

// Every name of one, two or three bytes from a small alphabet of the bytes
// that matter: what comes out is one component, nothing the host could split.
TEST(SafeHostComponentSweep, NoNameSplitsOrClimbs) {
  const std::string alphabet = std::string("\x00\x01\x1F\x7F/\\.:a \x80\x81\xFE\xFF\x40", 15);
  const auto check = [](const std::string& name) {
    const std::string safe = SafeHostComponent(name);
    const ShortString bare = TrimSpaces(ShortString(safe));
    EXPECT_TRUE(bare.view() != "." && bare.view() != "..")
        << "from " << ::testing::PrintToString(name);
    // No byte of it splits a path, on this host or a DOS one.
    for (std::size_t i = 0; i < safe.size(); ++i) {
      const auto c = static_cast<unsigned char>(safe[i]);
      EXPECT_FALSE(IsSeparatorOrControl(c) || c == ':' || c == '\\')
          << "byte " << i << " of " << ::testing::PrintToString(name);
    }
  };
  for (const char a : alphabet) {
    check(std::string(1, a));
    for (const char b : alphabet) {
      check(std::string{a, b});
      for (const char c : alphabet) check(std::string{a, b, c});
    }
  }
}

// A long name is held whole: GB18030 takes more bytes than 255 for names the
// host can still hold.
TEST(SafeHostComponentSweep, KeepsTheFullLength) {
  const std::string name(4 * ShortString::kMaxLength, 'x');
  EXPECT_EQ(SafeHostComponent(name), name);
}

}  // namespace

}  // namespace kestra
