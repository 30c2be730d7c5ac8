/*
 * Checks how DOS paths are cut up, matched to host files and turned back from host names. Parsing,
 * splitting and name conversion are tested on strings alone, mostly from tables; ResolveDosPath
 * runs against real files made in the fixture's directory, which is also where relative paths
 * start. Two concerns recur: a double-byte character whose second byte is 5C, the backslash, must
 * stay whole, and a call that fails must leave its output as it was, which is why outputs are
 * often filled with "untouched" first.
 */
#include "report/classic_paths.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <string>

#include "tests/support/host_files_fixture.h"

namespace kestra {

namespace {

struct ParseCase {
  // A std::string because one case holds a NUL, where a const char* would end.
  std::string path;
  bool ok;
  bool absolute;
  bool trailing;
  const char* components;  // joined by "|"
};

// GoogleTest prints a failing parameter through this operator. The paths hold raw code page bytes
// and even a NUL, hence Printable.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
  return out << Printable(c.path);
}

// No components give "", which is what "C:" and "\" expect.
std::string Joined(const DosPathParts& parts) {
  std::string joined;
  for (const auto& c : parts.components) joined += (joined.empty() ? "" : "|") + c;
  return joined;
}

class ParseDosPathTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDosPathTest, CutsIntoComponents) {
  const ParseCase& c = GetParam();
  DosPathParts parts;
  // The marker serves both outcomes: a refused path must leave it, and an accepted one must
  // replace it, since appending would give "untouched|A".
  parts.components = {"untouched"};
  ASSERT_EQ(ParseDosPath(c.path, parts), c.ok) << c.path;
  // The flags of a refused path are not compared, so their values in the table carry no meaning.
  if (!c.ok) {
    EXPECT_EQ(Joined(parts), "untouched");
    return;
  }
  EXPECT_EQ(parts.absolute, c.absolute) << c.path;
  EXPECT_EQ(parts.trailing_separator, c.trailing) << c.path;
  EXPECT_EQ(Joined(parts), c.components) << c.path;
}

// A drive does not make a path absolute: "C:NAME" is relative, "C:\IMAGES" is not. A lone "\" is
// absolute and also counts as a trailing separator. A doubled separator yields no empty component,
// and the drives X: and a: are refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParseDosPathTest,
    ::testing::Values(
        ParseCase{"C:\\IMAGES\\DISK.IMG", true, true, false, "IMAGES|DISK.IMG"},
        ParseCase{"c:/out/sub/", true, true, true, "out|sub"},
        ParseCase{"A\\.\\..\\B", true, false, false, "A|.|..|B"},
        ParseCase{"A\\\\B", true, false, false, "A|B"}, ParseCase{"C:", true, false, false, ""},
        ParseCase{"C:NAME", true, false, false, "NAME"}, ParseCase{"\\", true, true, true, ""},
        // U+4E57 is 81 5C: its trail byte is no separator.
        ParseCase{"\x81\x5C\\\x81\x5C.TXT", true, false, false, "\x81\x5C|\x81\x5C.TXT"},
        ParseCase{"X:\\OUT", false, false, false, ""}, ParseCase{"a:NAME", false, false, false, ""},
        ParseCase{"", false, false, false, ""},
        ParseCase{std::string("A\0B", 3), false, false, false, ""}));

struct SplitCase {
  const char* path;
  const char* dir;
  const char* last;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
  return out << Printable(c.path);
}

class SplitLastComponentTest : public ::testing::TestWithParam<SplitCase> {};

// In these cases dir followed by last spells the input again, so a name found for the pattern can
// be put straight behind dir.
TEST_P(SplitLastComponentTest, KeepsDriveAndSeparatorWithTheDirectory) {
  const SplitCase& c = GetParam();
  std::string_view dir, last;
  SplitLastComponent(c.path, dir, last);
  EXPECT_EQ(dir, c.dir) << c.path;
  EXPECT_EQ(last, c.last) << c.path;
}

// The cut falls after the last separator of either kind, or after the drive colon. In the final
// case a plain backward search for 5C would stop inside the character 81 5C and leave only "*" as
// the last part.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SplitLastComponentTest,
    ::testing::Values(SplitCase{"*.IMG", "", "*.IMG"}, SplitCase{"C:*.IMG", "C:", "*.IMG"},
                      SplitCase{"SUB\\*.IMG", "SUB\\", "*.IMG"}, SplitCase{"a/b\\*", "a/b\\", "*"},
                      SplitCase{"\\*", "\\", "*"}, SplitCase{"SUB\\", "SUB\\", ""},
                      SplitCase{"DIR\\\x81\x5C*", "DIR\\", "\x81\x5C*"}));

// ok and exists differ: a missing last component still resolves, with exists false and the
// spelling asked for, while a missing directory before it fails.
struct ResolveCase {
  const char* path;
  bool ok;
  bool exists;
  const char* full;  // relative to the test directory
};

std::ostream& operator<<(std::ostream& out, const ResolveCase& c) {
  return out << Printable(c.path);
}

class ResolveDosPathTest : public HostServicesTest,
                           public ::testing::WithParamInterface<ResolveCase> {
 protected:
  void SetUp() override {
    HostServicesTest::SetUp();
    WriteFile("disk.img", "x");
    WriteFile("Sub/inner.txt", "x");
    // Three names that differ only in case, so the file system must tell case apart. In byte order
    // BOTH.TXT comes first ('O' is 4F, 'o' is 6F), then Both.txt, then both.TXT ('B' is 42, 'b' is
    // 62); the lookup of "BOTH.txt" matches none exactly and depends on this.
    WriteFile("Both.txt", "x");
    WriteFile("BOTH.TXT", "x");
    WriteFile("both.TXT", "x");
  }
};

TEST_P(ResolveDosPathTest, FindsEachComponentIgnoringCase) {
  const ResolveCase& c = GetParam();
  HostPath result{"untouched", "", "", false};
  ASSERT_EQ(ResolveDosPath(c.path, result), c.ok) << c.path;
  if (!c.ok) {
    EXPECT_EQ(result.dir, "untouched");
    return;
  }
  EXPECT_EQ(result.exists, c.exists) << c.path;
  EXPECT_EQ(result.Full(), c.full) << c.path;
}

// "." components vanish, but ".." is kept and not folded with the name before it:
// "sub\..\Disk.Img" becomes "Sub/../disk.img". "disk.img\X" fails because a regular file stands
// where a directory is needed.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveDosPathTest,
    ::testing::Values(ResolveCase{"DISK.IMG", true, true, "disk.img"},
                      ResolveCase{"disk.img", true, true, "disk.img"},
                      ResolveCase{"SUB\\INNER.TXT", true, true, "Sub/inner.txt"},
                      ResolveCase{"C:sub/Inner.Txt", true, true, "Sub/inner.txt"},
                      ResolveCase{"sub\\..\\Disk.Img", true, true, "Sub/../disk.img"},
                      ResolveCase{".\\sub\\.", true, true, "Sub"},
                      ResolveCase{"..", true, true, ".."}, ResolveCase{"C:", true, true, "."},
                      ResolveCase{"sub\\NEW.TXT", true, false, "Sub/NEW.TXT"},
                      // An exact match wins; among other spellings the first in byte order.
                      ResolveCase{"both.TXT", true, true, "both.TXT"},
                      ResolveCase{"BOTH.txt", true, true, "BOTH.TXT"},
                      ResolveCase{"MISSING\\X", false, false, ""},
                      ResolveCase{"disk.img\\X", false, false, ""},
                      ResolveCase{"X:\\disk.img", false, false, ""}));

TEST_F(HostServicesTest, ResolvesAbsolutePathsFromTheRoot) {
  HostPath result;
  ASSERT_TRUE(ResolveDosPath("C:\\", result));
  EXPECT_EQ(result.Full(), "/");
  // Mixes a DOS drive with the host's forward slashes; only the last component differs in case
  // from what is on disk.
  std::string dos = "C:" + Dir().string() + "/SUB";
  WriteFile("sub/x", "");
  ASSERT_TRUE(ResolveDosPath(dos, result));
  EXPECT_TRUE(result.exists);
  EXPECT_EQ(result.Full(), (Dir() / "sub").string());
}

// Every spelling made, renamed or removed after a look-up, here behind the
// file services' back, counts at the next one.
TEST_F(HostServicesTest, LaterChangesToADirectoryCountAtTheNextLookUp) {
  namespace fs = std::filesystem;
  // Folds the three outcomes into one string. The HostPath is new on each call, so no result
  // carries over from an earlier lookup.
  const auto resolved = [](const char* path) {
    HostPath result;
    if (!ResolveDosPath(path, result)) return std::string("(fails)");
    return result.exists ? result.Full() : "(missing) " + result.Full();
  };
  EXPECT_EQ(resolved("NEW.TXT"), "(missing) NEW.TXT");
  WriteFile("new.txt", "x");
  EXPECT_EQ(resolved("NEW.TXT"), "new.txt");
  // new.txt is still there, yet the answer moves: neither spelling is exact, and 'N' (4E) sorts
  // before 'n' (6E).
  WriteFile("New.txt", "x");
  EXPECT_EQ(resolved("NEW.TXT"), "New.txt");
  fs::remove(Dir() / "New.txt");
  EXPECT_EQ(resolved("NEW.TXT"), "new.txt");
  fs::rename(Dir() / "new.txt", Dir() / "other.txt");
  EXPECT_EQ(resolved("NEW.TXT"), "(missing) NEW.TXT");
  EXPECT_EQ(resolved("OTHER.TXT"), "other.txt");

  // A directory removed and made again is read afresh.
  WriteFile("sub/keep", "");
  // This lookup reads sub before it is removed. Without it, the checks after the directory is made
  // again could not show that an old listing was dropped.
  EXPECT_EQ(resolved("SUB\\A.TXT"), "(missing) sub/A.TXT");
  fs::remove_all(Dir() / "sub");
  WriteFile("sub/a.txt", "x");
  EXPECT_EQ(resolved("SUB\\A.TXT"), "sub/a.txt");
  EXPECT_EQ(resolved("SUB\\KEEP"), "(missing) sub/KEEP");
}

// The two bytes 81 5C must arrive as one component and match the three-byte UTF-8 name on disk;
// cut at 5C, they would not.
TEST_F(HostServicesTest, ConvertsComponentsToTheHostCodePage) {
  WriteFile("\xE4\xB9\x97", "x");  // U+4E57 in UTF-8
  HostPath result;
  ASSERT_TRUE(ResolveDosPath("\x81\x5C", result));
  EXPECT_TRUE(result.exists);
  EXPECT_EQ(result.name, "\xE4\xB9\x97");
}

struct NameableCase {
  const char* host_name;
  bool nameable;
};

std::ostream& operator<<(std::ostream& out, const NameableCase& c) {
  return out << Printable(c.host_name);
}

class NameableInDosTest : public ::testing::TestWithParam<NameableCase> {};

TEST_P(NameableInDosTest, OnlyNamesThatComeBackExactly) {
  EXPECT_EQ(NameableInDos(GetParam().host_name), GetParam().nameable) << GetParam().host_name;
}

// The literal "\x81" "a" is in two pieces because 'a' is a hex digit and would otherwise join the
// escape. A backslash inside a host name is refused, as DOS would read it as a separator; the lone
// byte FF, not valid UTF-8, is accepted.
INSTANTIATE_TEST_SUITE_P(Names, NameableInDosTest,
                         ::testing::Values(NameableCase{"disk.img", true},
                                           NameableCase{"\xE4\xB9\x97.TXT", true},
                                           NameableCase{"\xFF.TXT", true},
                                           NameableCase{"a\\b", false},
                                           // would come back as the GBK character 81 61
                                           NameableCase{"\x81"
                                                        "a",
                                                        false},
                                           NameableCase{"", false}));

// The result has neither drive nor leading backslash, so the root becomes an empty string.
TEST(HostToDosDirectoryTest, JoinsComponentsWithBackslashes) {
  std::string text = "untouched";
  ASSERT_TRUE(HostToDosDirectory("/", text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(HostToDosDirectory("/home/ann/\xE4\xB9\x97", text));
  EXPECT_EQ(text, "home\\ann\\\x81\x5C");
  // Set again because the successes above overwrote it; the last check then covers both failures.
  text = "untouched";
  EXPECT_FALSE(HostToDosDirectory("/home/a\\b", text));
  // Both names are plain letters, but joined they take 128 + 1 + 128 = 257 characters.
  EXPECT_FALSE(HostToDosDirectory("/" + std::string(128, 'a') + "/" + std::string(128, 'b'), text));
  EXPECT_EQ(text, "untouched");
}

}  // namespace

}  // namespace kestra
