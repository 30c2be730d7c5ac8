/*
 * Checks how a DOS-style path is cut into drive, directory, name and extension, with a table of
 * cases and one call in which the path variable is also an output.
 */
#include <gtest/gtest.h>

#include "text/string_helpers.h"

namespace kestra {

namespace {

struct SplitCase {
  const char* path;
  const char* drive;
  const char* directory;
  const char* name;
  const char* extension;
};

class SplitPathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, GivesTheFourParts) {
  const SplitCase& c = GetParam();
  // No case expects "?", so an output that SplitPath leaves unwritten fails the comparison.
  ShortString drive = "?", directory = "?", name = "?", extension = "?";
  SplitPath(c.path, drive, directory, name, extension);
  EXPECT_EQ(drive, c.drive) << c.path;
  EXPECT_EQ(directory, c.directory) << c.path;
  EXPECT_EQ(name, c.name) << c.path;
  EXPECT_EQ(extension, c.extension) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathTest,
    ::testing::Values(SplitCase{"C:\\IMAGES\\DISK1.IMG", "C:", "\\IMAGES\\", "DISK1", ".IMG"},
                      SplitCase{"DISK1.IMG", "", "", "DISK1", ".IMG"},
                      SplitCase{"A:DISK1", "A:", "", "DISK1", ""},
                      SplitCase{"   *.IMG  ", "", "", "*", ".IMG"},
                      SplitCase{"C:\\DIR.X\\FILE", "C:", "\\DIR.X\\", "FILE", ""},
                      SplitCase{"DISK.V1.IMG", "", "", "DISK.V1", ".IMG"},
                      SplitCase{".IMG", "", "", "", ".IMG"}, SplitCase{"C:\\", "C:", "\\", "", ""},
                      SplitCase{"A:B:C", "A:", "", "B:C", ""}, SplitCase{"     ", "", "", "", ""},
                      SplitCase{"C:/OUT/X.IMG", "C:", "", "/OUT/X", ".IMG"},
                      SplitCase{"A:\\B:C\\D", "A:", "\\B:C\\", "D", ""},
                      // U+4E57 is 81 5C in code page 936: its trail byte is no separator.
                      SplitCase{"DISKS\\\x81\x5C.IMG", "", "DISKS\\", "\x81\x5C", ".IMG"}));

// Here name is both the path and the third output, so writing one part must not spoil the text
// that the others are cut from.
TEST(SplitPathAliasTest, OutputMayBeThePathVariable) {
  ShortString drive, directory, extension;
  ShortString name = "C:\\IMAGES\\DISK1.IMG";
  SplitPath(name, drive, directory, name, extension);
  EXPECT_EQ(name, "DISK1");
  EXPECT_EQ(directory, "\\IMAGES\\");
}

}  // namespace

}  // namespace kestra
