#include "dosfile/directories.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <filesystem>
#include <string>

#include "dosfile/attributes.h"
#include "dosfile/flags.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The test directory as the services write it: "C:\tmp\kestra-test-...".
std::string DosForm(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return "C:" + text;
}

TEST_F(DosfileTest, DriveServicesLeaveTheFlagAlone) {
  for (const bool before : {true, false}) {
    DosfLastOk = before;
    DosfSelectDrive('a');
    EXPECT_EQ(DosfOk(), before);
    EXPECT_EQ(DosfCurrentDrive(), 'C');
    EXPECT_EQ(DosfOk(), before);
  }
}

TEST_F(DosfileTest, MkDirMakesOnlyNewDirectories) {
  DosfMkDir("OUT");
  EXPECT_TRUE(DosfOk());
  EXPECT_TRUE(fs::is_directory("OUT"));

  WriteFile("out/keep.txt", "keep");
  DosfMkDir("out");
  EXPECT_FALSE(DosfOk());
  DosfMkDir("Out");  // another spelling of the same directory
  EXPECT_FALSE(DosfOk());
  EXPECT_FALSE(fs::exists("Out"));
  EXPECT_EQ(ReadFile("out/keep.txt"), "keep");

  for (const char* bad : {"MISSING\\NEW", "X:\\NEW", ""}) {
    DosfLastOk = true;
    DosfMkDir(bad);
    EXPECT_FALSE(DosfOk()) << bad;
  }
  EXPECT_FALSE(fs::exists("MISSING"));
}

TEST_F(DosfileTest, RmDirRemovesOnlyEmptyDirectories) {
  fs::create_directory("empty");
  WriteFile("full/file.txt", "x");
  WriteFile("file.txt", "x");
  DosfRmDir("FULL");
  EXPECT_FALSE(DosfOk());
  EXPECT_TRUE(fs::exists("full/file.txt"));
  DosfRmDir("file.txt");
  EXPECT_FALSE(DosfOk());
  EXPECT_TRUE(fs::exists("file.txt"));
  DosfRmDir("EMPTY");
  EXPECT_TRUE(DosfOk());
  EXPECT_FALSE(fs::exists("empty"));
}

TEST_F(DosfileTest, ChDirFollowsDosPaths) {
  WriteFile("Images/Old/x.img", "x");
  WriteFile("file.txt", "x");
  DosfChDir("IMAGES\\OLD");
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(fs::current_path(), Dir() / "Images/Old");
  DosfChDir("..");
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(fs::current_path(), Dir() / "Images");
  DosfChDir(DosForm(Dir()) + "\\images\\");
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(fs::current_path(), Dir() / "Images");

  DosfChDir(DosForm(Dir()));
  for (const char* bad : {"MISSING", "FILE.TXT", "X:\\", "A:"}) {
    DosfLastOk = true;
    DosfChDir(bad);
    EXPECT_FALSE(DosfOk()) << bad;
    EXPECT_EQ(fs::current_path(), Dir()) << bad;
  }
}

TEST_F(DosfileTest, GetCurDirGivesTheDirectoryWithoutDrive) {
  WriteFile("\xE4\xB9\x97/x", "");  // U+4E57, 81 5C in GBK
  fs::current_path("\xE4\xB9\x97");
  ShortString path;
  DosfGetCurDir(0, path);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(path, DosForm(Dir()).substr(3) + "\\\x81\x5C");
  DosfGetCurDir(3, path);
  EXPECT_TRUE(DosfOk());

  path = "untouched";
  DosfGetCurDir(1, path);  // A: does not exist
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(path, "untouched");
}

TEST_F(DosfileTest, GetCurDirIsEmptyAtTheRoot) {
  // Only reads at "/"; the fixture's directory becomes current again at once.
  ASSERT_EQ(chdir("/"), 0);
  ShortString path = "untouched";
  DosfGetCurDir(0, path);
  const bool ok = DosfOk();
  ASSERT_EQ(chdir(Dir().c_str()), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(path, "");
}

TEST_F(DosfileTest, DeleteRemovesOneWritableFile) {
  WriteFile("gone.txt", "x");
  WriteFile("locked.txt", "keep");
  fs::create_directory("dir");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);

  DosfDelete("GONE.TXT");
  EXPECT_TRUE(DosfOk());
  EXPECT_FALSE(fs::exists("gone.txt"));
  for (const char* refused : {"LOCKED.TXT", "DIR", "GONE.TXT", "*.TXT"}) {
    DosfLastOk = true;
    DosfDelete(refused);
    EXPECT_FALSE(DosfOk()) << refused;
  }
  EXPECT_EQ(ReadFile("locked.txt"), "keep");  // also when running as root
  EXPECT_TRUE(fs::is_directory("dir"));
}

TEST_F(DosfileTest, RenameMovesWithoutReplacing) {
  WriteFile("readme.txt", "readme");
  WriteFile("other.txt", "other");
  WriteFile("locked.txt", "locked");
  fs::create_directory("dir");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);

  DosfRename("README.TXT", "OTHER.TXT");
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(ReadFile("other.txt"), "other");
  DosfRename("LOCKED.TXT", "free.txt");
  EXPECT_FALSE(DosfOk());
  EXPECT_TRUE(fs::exists("locked.txt"));
  DosfRename("missing.txt", "new.txt");
  EXPECT_FALSE(DosfOk());

  DosfRename("README.TXT", "DIR\\moved.txt");
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(ReadFile("dir/moved.txt"), "readme");
  DosfRename("dir\\moved.txt", "dir\\MOVED.TXT");  // a change of case only
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(ReadFile("dir/MOVED.TXT"), "readme");
  EXPECT_FALSE(fs::exists("dir/moved.txt"));
  DosfRename("DIR", "folder");
  EXPECT_TRUE(DosfOk());
  EXPECT_TRUE(fs::exists("folder/MOVED.TXT"));
}

TEST_F(DosfileTest, ReadOnlyIsTheMissingWritePermission) {
  WriteFile("file.txt", "x");
  ASSERT_EQ(chmod("file.txt", 0664), 0);
  std::uint16_t attributes = 0xFFFF;
  DosfGetAttr("FILE.TXT", attributes);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(attributes, 0);

  DosfSetAttr("FILE.TXT", kAttrReadOnly);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(Permissions("file.txt"), 0444u);
  DosfGetAttr("FILE.TXT", attributes);
  EXPECT_EQ(attributes, kAttrReadOnly);

  DosfSetAttr("FILE.TXT", 0);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(Permissions("file.txt"), 0644u);  // the owner may write again

  fs::create_directory("dir");
  DosfGetAttr("DIR", attributes);
  EXPECT_EQ(attributes, kAttrDirectory);
}

TEST_F(DosfileTest, AttributeFailuresChangeNothing) {
  WriteFile("file.txt", "x");
  std::uint16_t attributes = 0x1234;
  DosfGetAttr("MISSING", attributes);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(attributes, 0x1234);
  for (const std::uint16_t refused : {kAttrDirectory, kAttrVolume}) {
    DosfLastOk = true;
    DosfSetAttr("FILE.TXT", refused | kAttrReadOnly);
    EXPECT_FALSE(DosfOk());
    EXPECT_EQ(Permissions("file.txt") & 0200, 0200u);
  }
}

TEST_F(DosfileTest, OtherAttributesLiveInTheExtendedAttribute) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  WriteFile("file.txt", "x");
  fs::create_directory("dir");
  DosfSetAttr("file.txt", kAttrHidden | kAttrArchive | kAttrReadOnly);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(StoredAttributes("file.txt"), "0x22");  // read-only is the permission
  EXPECT_EQ(Permissions("file.txt") & 0222, 0u);
  std::uint16_t attributes = 0;
  DosfGetAttr("file.txt", attributes);
  EXPECT_EQ(attributes, kAttrHidden | kAttrArchive | kAttrReadOnly);

  // Read-only on a directory never stops writes into it.
  const unsigned before = Permissions("dir");
  DosfSetAttr("DIR", kAttrReadOnly | kAttrSystem);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(StoredAttributes("dir"), "0x5");
  EXPECT_EQ(Permissions("dir"), before);
  DosfGetAttr("DIR", attributes);
  EXPECT_EQ(attributes, kAttrDirectory | kAttrReadOnly | kAttrSystem);

  DosfSetAttr("file.txt", 0);
  EXPECT_EQ(StoredAttributes("file.txt"), "");
  DosfGetAttr("file.txt", attributes);
  EXPECT_EQ(attributes, 0);
}

TEST_F(DosfileTest, StoredReadOnlyOnAFileDoesNotCount) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  WriteFile("file.txt", "x");
  SetStoredAttributes("file.txt", "0x21");  // as Samba may have left it
  std::uint16_t attributes = 0;
  DosfGetAttr("file.txt", attributes);
  EXPECT_EQ(attributes, kAttrArchive);
}

struct FullPathCase {
  const char* path;
  const char* tail;  // behind the test directory's own full path
};

std::ostream& operator<<(std::ostream& out, const FullPathCase& c) {
  return out << Printable(c.path);
}

class FullPathTest : public DosfileTest, public ::testing::WithParamInterface<FullPathCase> {
 protected:
  void SetUp() override {
    DosfileTest::SetUp();
    WriteFile("Out/disk.img", "x");
  }
};

TEST_P(FullPathTest, GivesTheCanonicalPath) {
  const FullPathCase& c = GetParam();
  const std::string expected = DosForm(Dir()) + c.tail;
  for (const bool long_names : {true, false}) {
    LfnAvailable = long_names;
    for (auto* service : {&DosfFullPath, &DosfShortPath, &DosfLongPath}) {
      ShortString result;
      service(c.path, result);
      EXPECT_TRUE(DosfOk()) << c.path;
      EXPECT_EQ(result, expected) << c.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FullPathTest,
                         ::testing::Values(FullPathCase{"OUT\\DISK.IMG", "\\Out\\disk.img"},
                                           FullPathCase{"out/./../OUT/disk.img", "\\Out\\disk.img"},
                                           FullPathCase{"out\\new", "\\Out\\new"},
                                           FullPathCase{"OUT\\", "\\Out"}, FullPathCase{".", ""},
                                           FullPathCase{"C:", ""}));

TEST_F(DosfileTest, FullPathWorksInPlace) {
  fs::create_directory("dest");
  ShortString path = "DEST";
  DosfFullPath(path, path);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(path, DosForm(Dir()) + "\\dest");
  path = "C:\\";
  DosfFullPath(path, path);
  EXPECT_EQ(path, "C:\\");
}

TEST_F(DosfileTest, FullPathFailureGivesBackTheInput) {
  WriteFile("file.txt", "x");
  for (const char* bad : {"X:\\OUT", "MISSING\\NEW", "FILE.TXT\\X"}) {
    ShortString result = "untouched";
    DosfLastOk = true;
    DosfFullPath(bad, result);
    EXPECT_FALSE(DosfOk()) << bad;
    EXPECT_EQ(result, bad);
  }
}

TEST_F(DosfileTest, APathTooLongToHoldIsNoPath) {
  // Cut at 255 bytes it would name another directory, so it is refused.
  fs::path deep = Dir();
  for (int i = 0; i < 5; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::current_path(deep);
  ShortString path = "untouched";
  DosfGetCurDir(0, path);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(path, "untouched");
  path = ".";
  DosfFullPath(path, path);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(path, ".");
  DosfMkDir("still-works");  // relative paths do not depend on the length
  EXPECT_TRUE(DosfOk());
}

TEST_F(DosfileTest, AMarkLeadsBackToADirectoryWithoutAPath) {
  fs::path deep = Dir();
  for (int i = 0; i < 5; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::current_path(deep);
  DirMark mark;
  DosfMarkCurDir(mark);
  ASSERT_TRUE(DosfOk());
  DosfChDir("C:\\");
  DosfReturnToMark(mark);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(fs::current_path(), deep);
  DosfReleaseMark(mark);
  DosfLastOk = true;
  DosfReturnToMark(mark);
  EXPECT_FALSE(DosfOk()) << "a released mark leads nowhere";
}

}  // namespace

}  // namespace kestra
