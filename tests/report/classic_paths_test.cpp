/*
 * Checks, inside a temporary host directory, how classic DOS-style paths become new directories,
 * full paths and open directories. The tests use relative names, so the fixture's directory has to
 * be the current one before a test body runs. DosForm writes that directory as a "C:\" path, and
 * the parameterised cases append their expected tail to it. Failures are compared by errno value,
 * except for opening drive X:, which just has to fail.
 */
#include "report/classic_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "disk/attributes.h"
#include "tests/support/host_files_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The test directory as the services write it: "C:\tmp\kestra-test-...".
std::string DosForm(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return "C:" + text;
}

TEST_F(HostServicesTest, MakeClassicDirectoryMakesOnlyNewDirectories) {
  EXPECT_TRUE(MakeClassicDirectory("OUT"));
  EXPECT_TRUE(fs::is_directory("OUT"));

  // Linux tells "out" from "OUT", so this makes a second directory beside the first.
  WriteFile("out/keep.txt", "keep");
  EXPECT_EQ(MakeClassicDirectory("out").error(), EEXIST);
  // another spelling of the same directory
  EXPECT_EQ(MakeClassicDirectory("Out").error(), EEXIST);
  EXPECT_FALSE(fs::exists("Out"));
  EXPECT_EQ(ReadFile("out/keep.txt"), "keep");

  for (const char* bad : {"MISSING\\NEW", "X:\\NEW", ""}) {
    EXPECT_EQ(MakeClassicDirectory(bad).error(), ENOENT) << bad;
  }
  // A missing parent is not made on the way to the last name.
  EXPECT_FALSE(fs::exists("MISSING"));
}

struct FullPathCase {
  const char* path;
  const char* tail;  // behind the test directory's own full path
};

std::ostream& operator<<(std::ostream& out, const FullPathCase& c) {
  return out << Printable(c.path);
}

class FullPathTest : public HostServicesTest, public ::testing::WithParamInterface<FullPathCase> {
 protected:
  void SetUp() override {
    HostServicesTest::SetUp();
    WriteFile("Out/disk.img", "x");
  }
};

TEST_P(FullPathTest, GivesTheCanonicalPath) {
  const FullPathCase& c = GetParam();
  const std::string expected = DosForm(Dir()) + c.tail;
  const Result<ShortString> result = ClassicFullPath(c.path);
  ASSERT_TRUE(result) << c.path;
  EXPECT_EQ(*result, expected) << c.path;
}

// Names that exist take the host's spelling, while a last name that does not exist keeps the one
// given: "out\new" becomes "\Out\new". A trailing backslash is dropped, and "." and "C:" both mean
// the current directory, so their tail is empty.
INSTANTIATE_TEST_SUITE_P(Paths, FullPathTest,
                         ::testing::Values(FullPathCase{"OUT\\DISK.IMG", "\\Out\\disk.img"},
                                           FullPathCase{"out/./../OUT/disk.img", "\\Out\\disk.img"},
                                           FullPathCase{"out\\new", "\\Out\\new"},
                                           FullPathCase{"OUT\\", "\\Out"}, FullPathCase{".", ""},
                                           FullPathCase{"C:", ""}));

TEST_F(HostServicesTest, FullPathOfTheRootIsTheDrive) {
  // The root keeps its backslash, unlike "OUT\". A failure turns into "" here and so cannot pass
  // for the drive.
  EXPECT_EQ(ClassicFullPath("C:\\").value_or(""), "C:\\");
}

TEST_F(HostServicesTest, FullPathFailsForWhatCannotBe) {
  WriteFile("file.txt", "x");
  // A file in a parent's place counts as missing, so it gives ENOENT and not ENOTDIR.
  for (const char* bad : {"X:\\OUT", "MISSING\\NEW", "FILE.TXT\\X"}) {
    EXPECT_EQ(ClassicFullPath(bad).error(), ENOENT) << bad;
  }
}

TEST_F(HostServicesTest, APathTooLongToHoldIsNoPath) {
  // Cut at 255 bytes it would name another directory, so it is refused.
  fs::path deep = Dir();
  // Five names of 60 bytes, each with its separator, add 305 bytes, which is past 255 wherever the
  // test directory lies.
  for (int i = 0; i < 5; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::current_path(deep);
  EXPECT_EQ(ClassicFullPath(".").error(), ENAMETOOLONG);
  // relative paths do not depend on the length
  EXPECT_TRUE(MakeClassicDirectory("still-works"));
}

}  // namespace

TEST_F(HostServicesTest, OpenClassicDirectoryTakesAClassicPathAndFollowsLinks) {
  fs::create_directory("dest");
  WriteFile("file.txt", "");
  ASSERT_EQ(symlink("dest", "link"), 0);
  for (const char* path : {"dest", "DEST", "C:DEST", ".\\Dest\\", "LINK", "."}) {
    EXPECT_TRUE(OpenClassicDirectory(path)) << path;
  }
  EXPECT_EQ(OpenClassicDirectory("missing").error(), ENOENT);
  EXPECT_EQ(OpenClassicDirectory("MISSING\\DEST").error(), ENOENT);
  EXPECT_EQ(OpenClassicDirectory("FILE.TXT").error(), ENOTDIR);
  EXPECT_FALSE(OpenClassicDirectory("X:\\"));

  auto through_link = OpenClassicDirectory("LINK");
  ASSERT_TRUE(through_link);
  auto file = through_link->CreateFile("IN.TXT");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Close(kAttrArchive));
  // The file made through the link lands in the link's target, under the name as given.
  EXPECT_TRUE(fs::is_regular_file("dest/IN.TXT"));
}

}  // namespace kestra
