/*
 * Runs the directory, delete, rename, attribute and path services on real files and compares what
 * they report with what the host file system then holds. The tests name things in DOS form, often
 * in another case than on disk, and look at the result through std::filesystem, so both the error
 * code and the absence of side effects are checked. They work with relative names, so the
 * process-wide current directory is shared state: a test that moves it must know where it stands
 * before its next relative path.
 */
#include "dosfile/directories.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "disk/attributes.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The test directory as the services write it: "C:\tmp\kestra-test-...".
std::string DosForm(const fs::path& path) {
  // Every slash turns into a backslash before the drive goes in front, so /tmp/t becomes C:\tmp\t.
  // No code page conversion takes place, so the path itself has to be plain ASCII to be valid DOS
  // text.
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return "C:" + text;
}

// Selecting a drive reports no error here, so asking for the current drive afterwards is the only
// way to see that A: was ignored.
TEST_F(DosfileTest, CIsTheOnlyDrive) {
  DosfSelectDrive('a');
  EXPECT_EQ(DosfCurrentDrive(), 'C');
}

TEST_F(DosfileTest, MkDirMakesOnlyNewDirectories) {
  EXPECT_TRUE(DosfMkDir("OUT"));
  EXPECT_TRUE(fs::is_directory("OUT"));

  // The host tells case apart, so this makes a second directory, out, beside OUT. The exact
  // spelling "out" and the inexact "Out" are then both refused below.
  WriteFile("out/keep.txt", "keep");
  EXPECT_EQ(DosfMkDir("out").error(), EEXIST);
  // another spelling of the same directory
  EXPECT_EQ(DosfMkDir("Out").error(), EEXIST);
  EXPECT_FALSE(fs::exists("Out"));
  EXPECT_EQ(ReadFile("out/keep.txt"), "keep");

  for (const char* bad : {"MISSING\\NEW", "X:\\NEW", ""}) {
    EXPECT_EQ(DosfMkDir(bad).error(), ENOENT) << bad;
  }
  // Only the last part of a path is created; a missing parent is an error and is not made on the
  // way.
  EXPECT_FALSE(fs::exists("MISSING"));
}

// Each refusal is followed by a look at the disk, since a service could report the right error and
// still have removed something.
TEST_F(DosfileTest, RmDirRemovesOnlyEmptyDirectories) {
  fs::create_directory("empty");
  WriteFile("full/file.txt", "x");
  WriteFile("file.txt", "x");
  EXPECT_EQ(DosfRmDir("FULL").error(), ENOTEMPTY);
  EXPECT_TRUE(fs::exists("full/file.txt"));
  EXPECT_EQ(DosfRmDir("file.txt").error(), ENOTDIR);
  EXPECT_TRUE(fs::exists("file.txt"));
  EXPECT_TRUE(DosfRmDir("EMPTY"));
  EXPECT_FALSE(fs::exists("empty"));
}

TEST_F(DosfileTest, ChDirFollowsDosPaths) {
  WriteFile("Images/Old/x.img", "x");
  WriteFile("file.txt", "x");
  EXPECT_TRUE(DosfChDir("IMAGES\\OLD"));
  EXPECT_EQ(fs::current_path(), Dir() / "Images/Old");
  EXPECT_TRUE(DosfChDir(".."));
  EXPECT_EQ(fs::current_path(), Dir() / "Images");
  // An absolute path with a drive, the wrong case and a trailing backslash still leads to Images,
  // and the current path shows the spelling on disk, not the one asked for.
  EXPECT_TRUE(DosfChDir(DosForm(Dir()) + "\\images\\"));
  EXPECT_EQ(fs::current_path(), Dir() / "Images");

  // An ASSERT, because each round below compares the current directory with Dir() and would mean
  // nothing if this step had failed.
  ASSERT_TRUE(DosfChDir(DosForm(Dir())));
  for (const auto& [bad, error] : {std::pair<const char*, int>{"MISSING", ENOENT},
                                   {"FILE.TXT", ENOTDIR},
                                   {"X:\\", ENOENT},
                                   {"A:", ENOENT}}) {
    EXPECT_EQ(DosfChDir(bad).error(), error) << bad;
    EXPECT_EQ(fs::current_path(), Dir()) << bad;
  }
}

TEST_F(DosfileTest, GetCurDirGivesTheDirectoryWithoutDrive) {
  WriteFile("\xE4\xB9\x97/x", "");  // U+4E57, 81 5C in GBK
  fs::current_path("\xE4\xB9\x97");
  const auto path = DosfGetCurDir(0);
  ASSERT_TRUE(path);
  // The second byte of this GBK character is 5C, the code of the backslash, and it must come
  // through as part of the name. substr(3) drops "C:\", since the service gives the path without
  // drive and leading backslash.
  EXPECT_EQ(*path, DosForm(Dir()).substr(3) + "\\\x81\x5C");
  // Drives count from 1 for A:, so 3 is C:, while 0 stands for the current drive.
  EXPECT_TRUE(DosfGetCurDir(3));
  EXPECT_EQ(DosfGetCurDir(1).error(), ENODEV);  // A: does not exist
}

TEST_F(DosfileTest, GetCurDirIsEmptyAtTheRoot) {
  // Only reads at "/"; the fixture's directory becomes current again at once.
  ASSERT_EQ(chdir("/"), 0);
  // The result is only stored here and checked after the way back, because a failing ASSERT leaves
  // the test at once and would leave "/" as the current directory.
  const auto path = DosfGetCurDir(0);
  ASSERT_EQ(chdir(Dir().c_str()), 0);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "");
}

TEST_F(DosfileTest, DeleteRemovesOneWritableFile) {
  WriteFile("gone.txt", "x");
  WriteFile("locked.txt", "keep");
  fs::create_directory("dir");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);

  EXPECT_TRUE(DosfDelete("GONE.TXT"));
  EXPECT_FALSE(fs::exists("gone.txt"));
  // GONE.TXT was deleted just above, so a second delete finds nothing. *.TXT would match
  // locked.txt, but wildcards are not expanded. The host's unlink looks at the directory's
  // permissions and not the file's, so EACCES for LOCKED.TXT has to come from the service itself.
  for (const auto& [refused, error] : {std::pair<const char*, int>{"LOCKED.TXT", EACCES},
                                       {"DIR", EISDIR},
                                       {"GONE.TXT", ENOENT},
                                       {"*.TXT", ENOENT}}) {
    EXPECT_EQ(DosfDelete(refused).error(), error) << refused;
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

  // The host's rename would silently replace other.txt; the service has to refuse, and both files
  // keep their content.
  EXPECT_EQ(DosfRename("README.TXT", "OTHER.TXT").error(), EEXIST);
  EXPECT_EQ(ReadFile("other.txt"), "other");
  EXPECT_EQ(DosfRename("LOCKED.TXT", "free.txt").error(), EACCES);
  EXPECT_TRUE(fs::exists("locked.txt"));
  EXPECT_EQ(DosfRename("missing.txt", "new.txt").error(), ENOENT);

  // The directory part is matched in any case, while the new last part is taken as written.
  EXPECT_TRUE(DosfRename("README.TXT", "DIR\\moved.txt"));
  EXPECT_EQ(ReadFile("dir/moved.txt"), "readme");
  // a change of case only
  EXPECT_TRUE(DosfRename("dir\\moved.txt", "dir\\MOVED.TXT"));
  EXPECT_EQ(ReadFile("dir/MOVED.TXT"), "readme");
  EXPECT_FALSE(fs::exists("dir/moved.txt"));
  EXPECT_TRUE(DosfRename("DIR", "folder"));
  EXPECT_TRUE(fs::exists("folder/MOVED.TXT"));
}

TEST_F(DosfileTest, ReadOnlyIsTheMissingWritePermission) {
  WriteFile("file.txt", "x");
  // Group write is set on purpose: making the file read-only clears every write bit (0664 to
  // 0444), and undoing it gives back only the owner's (0644), so the round trip does not restore
  // the old mode.
  ASSERT_EQ(chmod("file.txt", 0664), 0);
  // The fallback 0xFFFF keeps a failed call from passing as attribute 0.
  EXPECT_EQ(DosfGetAttr("FILE.TXT").value_or(0xFFFF), 0);

  EXPECT_TRUE(DosfSetAttr("FILE.TXT", kAttrReadOnly));
  EXPECT_EQ(Permissions("file.txt"), 0444u);
  EXPECT_EQ(DosfGetAttr("FILE.TXT").value_or(0xFFFF), kAttrReadOnly);

  EXPECT_TRUE(DosfSetAttr("FILE.TXT", 0));
  EXPECT_EQ(Permissions("file.txt"), 0644u);  // the owner may write again

  fs::create_directory("dir");
  EXPECT_EQ(DosfGetAttr("DIR").value_or(0xFFFF), kAttrDirectory);
}

TEST_F(DosfileTest, AttributeFailuresChangeNothing) {
  WriteFile("file.txt", "x");
  EXPECT_EQ(DosfGetAttr("MISSING").error(), ENOENT);
  for (const std::uint16_t refused : {kAttrDirectory, kAttrVolume}) {
    // The request also holds the read-only bit, which would be valid alone. The whole call must
    // fail before any bit is applied, so the owner's write permission is still there.
    EXPECT_EQ(DosfSetAttr("FILE.TXT", refused | kAttrReadOnly).error(), EINVAL);
    EXPECT_EQ(Permissions("file.txt") & 0200, 0200u);
  }
}

TEST_F(DosfileTest, TheWholeAttributeByteLivesInTheExtendedAttribute) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  WriteFile("file.txt", "x");
  fs::create_directory("dir");
  EXPECT_TRUE(DosfSetAttr("file.txt", kAttrHidden | kAttrArchive | kAttrReadOnly));
  // The whole byte, as Samba keeps it; the permission is what makes it read-only.
  EXPECT_EQ(StoredAttributes("file.txt"), "0x23");
  EXPECT_EQ(Permissions("file.txt") & 0222, 0u);
  EXPECT_EQ(DosfGetAttr("file.txt").value_or(0), kAttrHidden | kAttrArchive | kAttrReadOnly);

  // Read-only on a directory never stops writes into it.
  const unsigned before = Permissions("dir");
  EXPECT_TRUE(DosfSetAttr("DIR", kAttrReadOnly | kAttrSystem));
  // The directory bit is stored although the caller did not pass it: 0x10 + 0x04 + 0x01 = 0x15.
  EXPECT_EQ(StoredAttributes("dir"), "0x15");
  EXPECT_EQ(Permissions("dir"), before);
  EXPECT_EQ(DosfGetAttr("DIR").value_or(0), kAttrDirectory | kAttrReadOnly | kAttrSystem);

  EXPECT_TRUE(DosfSetAttr("file.txt", 0));
  EXPECT_EQ(StoredAttributes("file.txt"), "");
  EXPECT_EQ(DosfGetAttr("file.txt").value_or(0xFFFF), 0);
}

TEST_F(DosfileTest, StoredReadOnlyOnAFileDoesNotCount) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  WriteFile("file.txt", "x");
  // 0x21 is archive (0x20) plus read-only (0x01). The file's permissions still allow writing, and
  // they decide, so only archive is reported.
  SetStoredAttributes("file.txt", "0x21");  // as Samba may have left it
  EXPECT_EQ(DosfGetAttr("file.txt").value_or(0), kAttrArchive);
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
    // This file gives the host spelling that the differently cased paths of the cases must come
    // back with.
    WriteFile("Out/disk.img", "x");
  }
};

TEST_P(FullPathTest, GivesTheCanonicalPath) {
  const FullPathCase& c = GetParam();
  const std::string expected = DosForm(Dir()) + c.tail;
  // Full, short and long path agree: no shortened names are made up, so one expected value serves
  // the three services.
  for (const auto& result : {DosfFullPath(c.path), DosfShortPath(c.path), DosfLongPath(c.path)}) {
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(*result, expected) << c.path;
  }
}

// The last part need not exist, and then keeps the spelling it was given, as in "out\new". A
// trailing backslash is dropped, and "." and ".." are resolved.
INSTANTIATE_TEST_SUITE_P(Paths, FullPathTest,
                         ::testing::Values(FullPathCase{"OUT\\DISK.IMG", "\\Out\\disk.img"},
                                           FullPathCase{"out/./../OUT/disk.img", "\\Out\\disk.img"},
                                           FullPathCase{"out\\new", "\\Out\\new"},
                                           FullPathCase{"OUT\\", "\\Out"}, FullPathCase{".", ""},
                                           FullPathCase{"C:", ""}));

TEST_F(DosfileTest, FullPathOfTheRootIsTheDrive) {
  EXPECT_EQ(DosfFullPath("C:\\").value_or(""), "C:\\");
}

TEST_F(DosfileTest, FullPathFailsForWhatCannotBe) {
  WriteFile("file.txt", "x");
  // Only the last part may be missing, so MISSING\NEW fails where a new name in an existing
  // directory passes. A file used as a directory counts as not found too.
  for (const char* bad : {"X:\\OUT", "MISSING\\NEW", "FILE.TXT\\X"}) {
    EXPECT_EQ(DosfFullPath(bad).error(), ENOENT) << bad;
  }
}

TEST_F(DosfileTest, APathTooLongToHoldIsNoPath) {
  // Cut at 255 bytes it would name another directory, so it is refused.
  fs::path deep = Dir();
  // Five names of 60 bytes with their separators add 305 bytes, so the path passes 255 whatever
  // the length of Dir().
  for (int i = 0; i < 5; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::current_path(deep);
  EXPECT_EQ(DosfGetCurDir(0).error(), ENAMETOOLONG);
  EXPECT_EQ(DosfFullPath(".").error(), ENAMETOOLONG);
  // relative paths do not depend on the length
  EXPECT_TRUE(DosfMkDir("still-works"));
}

}  // namespace

}  // namespace kestra
