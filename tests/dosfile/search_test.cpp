/*
 * Exercises the file search: a first call opens it and fills a record, next calls refill the same
 * record, and a close ends it. Success is told by a global flag that each first and next call
 * sets, and open searches lie on the global SearchStack, so every first call needs its close, even
 * when it found nothing. LfnAvailable, also global, chooses between the long-name record and the
 * classic one. The tests check which names come, in what order, and which record fields are
 * written or left alone.
 */
#include "dosfile/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <string>
#include <vector>

#include "dosfile/attributes.h"
#include "dosfile/directories.h"
#include "dosfile/dos_time.h"
#include "dosfile/flags.h"
#include "host/codepage.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The sum of read-only 0x01, hidden 0x02, system 0x04 and archive 0x20; the next constant adds the
// directory bit 0x10.
constexpr std::uint16_t kFiles = 0x27;         // every kind of file
constexpr std::uint16_t kFilesAndDirs = 0x37;  // and directories

// Only its address matters: the marked records point to it, so a search that changed their links
// would be noticed.
DirTreeNode link_target;

// A record whose every field shows whether the search wrote it.
DirTreeNode Marked() {
  DirTreeNode record;
  record.Child = &link_target;
  record.Parent = &link_target;
  record.Name = "marker";
  record.Attr = 0xABCD;
  record.CreationHundredths = 0xEE;
  record.CreationTime = 0x11111111;
  record.LastAccessTime = 0x22222222;
  record.WriteTime = 0x33333333;
  record.FirstCluster = 0x4444;
  record.Size = 0x55555555;
  return record;
}

// Compares field by field. A field left out here or in Marked could be overwritten by a failing
// search without any test noticing.
bool SameRecord(const DirTreeNode& a, const DirTreeNode& b) {
  return a.Child == b.Child && a.Parent == b.Parent && a.Name == b.Name && a.Attr == b.Attr &&
         a.CreationHundredths == b.CreationHundredths && a.CreationTime == b.CreationTime &&
         a.LastAccessTime == b.LastAccessTime && a.WriteTime == b.WriteTime &&
         a.FirstCluster == b.FirstCluster && a.Size == b.Size;
}

// Runs one whole search and gives the names in the order they came.
std::vector<std::string> Names(const ShortString& pattern, std::uint16_t attributes) {
  std::vector<std::string> names;
  DirTreeNode record;
  DosfFindFirst(pattern, attributes, record);
  while (DosfOk()) {
    names.push_back(record.Name.str());
    DosfFindNext(record);
  }
  // Runs also when nothing matched, because a failed first call leaves its slot on the stack. The
  // check that the stack is then empty means this helper cannot be used while another search is
  // open.
  DosfFindClose();
  EXPECT_EQ(SearchStack, nullptr);
  return names;
}

using NameList = std::vector<std::string>;

TEST_F(DosfileTest, NoMatchLeavesTheRecordAndPushesASlot) {
  WriteFile("readme.txt", "x");
  for (const bool long_names : {true, false}) {
    LfnAvailable = long_names;
    DirTreeNode record = Marked();
    // Set to true beforehand, so that the false below can only come from the search itself.
    DosfLastOk = true;
    DosfFindFirst("*.IMG", kFiles, record);
    EXPECT_FALSE(DosfOk());
    EXPECT_TRUE(SameRecord(record, Marked()));
    ASSERT_NE(SearchStack, nullptr);
    DosfFindClose();
    EXPECT_EQ(SearchStack, nullptr);
  }
}

TEST_F(DosfileTest, MatchesComeInByteOrder) {
  for (const char* name : {"c.img", "a.img", "B.IMG", "_.img", "notes.txt", "\xE4\xB9\x97.img"}) {
    WriteFile(name, "x");
  }
  DirTreeNode record = Marked();
  DosfFindFirst("*.IMG", kFiles, record);
  std::vector<std::string> names;
  while (DosfOk()) {
    names.push_back(record.Name.str());
    DosfFindNext(record);
  }
  // Plain byte values decide, without regard to case: B is 42, _ is 5F, a is 61, c is 63, and the
  // GBK lead byte 81 comes last.
  EXPECT_EQ(names, (NameList{"B.IMG", "_.img", "a.img", "c.img", "\x81\x5C.img"}));
  EXPECT_EQ(record.Name, "\x81\x5C.img");  // the failing next leaves the last match
  DosfFindClose();
}

struct PatternCase {
  const char* pattern;
  NameList names;
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c) {
  return out << Printable(c.pattern);
}

// Fills the directory with names that tell the pattern rules apart: without extension, with
// several dots, in mixed case, with a two-byte character, and one inside a subdirectory.
class SearchPatternTest : public DosfileTest, public ::testing::WithParamInterface<PatternCase> {
 protected:
  void SetUp() override {
    DosfileTest::SetUp();
    for (const char* name : {"README", "disk.img", "DISK2.Img", "disk.img.bak", "img", "x.y.z",
                             "\xE4\xB9\x97.txt", "ab.txt"}) {
      WriteFile(name, "x");
    }
    WriteFile("Sub/inner.img", "x");
  }
};

TEST_P(SearchPatternTest, ReportsTheMatchingFiles) {
  EXPECT_EQ(Names(GetParam().pattern, kFiles), GetParam().names) << GetParam().pattern;
}

// "*.*" also takes names without a dot, and "README.*" takes README. "*.IMG" takes neither
// disk.img.bak nor the bare name img. A question mark stands for exactly one character, so
// "DISK?.IMG" leaves out disk.img, and "?.TXT" matches the two-byte GBK character but not ab.txt.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SearchPatternTest,
    ::testing::Values(PatternCase{"*.*",
                                  {"DISK2.Img", "README", "ab.txt", "disk.img", "disk.img.bak",
                                   "img", "x.y.z", "\x81\x5C.txt"}},
                      PatternCase{"*.IMG", {"DISK2.Img", "disk.img"}},
                      PatternCase{"DISK?.IMG", {"DISK2.Img"}},
                      PatternCase{"?.TXT", {"\x81\x5C.txt"}}, PatternCase{"README.*", {"README"}},
                      PatternCase{"SUB\\*.IMG", {"inner.img"}},
                      PatternCase{"C:sub/*", {"inner.img"}}));

TEST_F(DosfileTest, BadPatternsFindNothing) {
  WriteFile("Sub/inner.img", "x");
  for (const char* bad : {"SUB\\", "MISSING\\*", "X:\\*", "inner.img\\*", ""}) {
    DirTreeNode record = Marked();
    DosfLastOk = true;
    DosfFindFirst(bad, kFiles, record);
    EXPECT_FALSE(DosfOk()) << bad;
    EXPECT_TRUE(SameRecord(record, Marked())) << bad;
    DosfFindClose();
  }
}

TEST_F(DosfileTest, DirectoriesOnlyWhenAskedFor) {
  WriteFile("disk.img", "x");
  WriteFile("images/inner.img", "x");
  EXPECT_EQ(Names("*", kFiles), (NameList{"disk.img"}));
  EXPECT_EQ(Names("*", kFilesAndDirs), (NameList{".", "..", "disk.img", "images"}));
  // Asking for directories does not loosen the pattern: images has no extension, and the dot
  // entries do not match either.
  EXPECT_EQ(Names("*.IMG", kFilesAndDirs), (NameList{"disk.img"}));

  DirTreeNode record;
  DosfFindFirst("IMAGES", kFilesAndDirs, record);
  EXPECT_EQ(record.Attr, kAttrDirectory);
  EXPECT_EQ(record.Size, 0);
  DosfFindClose();
}

TEST_F(DosfileTest, TheRootHasNoDotEntries) {
  // Reads "/" only.
  DirTreeNode record;
  DosfFindFirst("C:\\*", kFilesAndDirs, record);
  // An ASSERT, since with no match the loop would not run and the test would pass without checking
  // a name.
  ASSERT_TRUE(DosfOk());
  while (DosfOk()) {
    EXPECT_NE(record.Name, ".");
    EXPECT_NE(record.Name, "..");
    DosfFindNext(record);
  }
  DosfFindClose();
}

TEST_F(DosfileTest, OnlyRegularFilesAndRealDirectoriesAreReported) {
  WriteFile("a.img", "x");
  fs::create_directory("sub");
  ASSERT_EQ(mkfifo("pipe.img", 0644), 0);
  ASSERT_EQ(symlink("a.img", "link.img"), 0);
  ASSERT_EQ(symlink("sub", "linkdir"), 0);
  ASSERT_EQ(symlink("missing", "dead.img"), 0);
  // A link to a file is reported as that file, but a link to a directory is left out, as are the
  // FIFO and the link to nothing.
  EXPECT_EQ(Names("*", kFilesAndDirs), (NameList{".", "..", "a.img", "link.img", "sub"}));
  DirTreeNode record;
  DosfFindFirst("LINK.IMG", kFilesAndDirs, record);
  EXPECT_EQ(record.Attr & kAttrDirectory, 0);
  DosfFindClose();
}

TEST_F(DosfileTest, NamesTheServicesCannotNameAgainAreLeftOut) {
  // Opening "..\x.img" or "c:x.img" would reach another file.
  for (const char* name : {"..\\x.img", "c:x.img", "a\\b.img", "\x81\\x.img", "good.img"}) {
    WriteFile(name, "x");
  }
  EXPECT_EQ(Names("*", kFiles), (NameList{"good.img"}));
}

TEST_F(DosfileTest, NestedSearchesAreIndependent) {
  for (const char* name : {"a.img", "z.img", "sub/x.img", "sub/y.img"}) WriteFile(name, "x");
  std::vector<std::string> seen;
  DirTreeNode outer;
  DosfFindFirst("*", kFilesAndDirs, outer);
  while (DosfOk()) {
    seen.push_back(outer.Name.str());
    if (outer.Name == "sub") {
      // The current directory moves while the outer search is open, so that search must keep its
      // own place and not depend on where the process stands.
      DosfChDir(outer.Name);
      DirTreeNode inner;
      DosfFindFirst("*.IMG", kFiles, inner);
      while (DosfOk()) {
        seen.push_back("sub/" + inner.Name.str());
        DosfFindNext(inner);
      }
      // The inner search lies on top of the stack and must be closed before the outer one goes on,
      // or the next call would continue the inner one.
      DosfFindClose();
      DosfChDir("..");
    }
    // The inner loop ended with the flag at false. This call sets it anew, and only then does the
    // outer loop test it.
    DosfFindNext(outer);
  }
  DosfFindClose();
  EXPECT_EQ(seen, (NameList{".", "..", "a.img", "sub", "sub/x.img", "sub/y.img", "z.img"}));
  EXPECT_EQ(SearchStack, nullptr);
}

TEST_F(DosfileTest, ThePatternMayBeTheRecordsOwnName) {
  WriteFile("disk.img", "x");
  DirTreeNode record;
  record.Name = "*.IMG";
  // The same field goes in as the pattern and comes back as the match, so the search must be done
  // with the pattern before it writes the name.
  DosfFindFirst(record.Name, kFiles, record);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(record.Name, "disk.img");
  DosfFindClose();
}

TEST_F(DosfileTest, LongNameRecordCarriesTheFileData) {
  ScopedTimeZone zone("UTC0");
  WriteFile("disk.img", std::string(1234, 'x'));
  // The first entry is the access time, 2001-02-03 04:05:06, and the second the write time. The
  // access time comes back as a date only, 0x2A430000.
  const struct timespec times[2] = {{981173106, 0}, {993988800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "disk.img", times, 0), 0);
  DirTreeNode record = Marked();
  DosfFindFirst("*.IMG", kFiles, record);
  ASSERT_TRUE(DosfOk());
  EXPECT_EQ(record.Name, "disk.img");
  EXPECT_EQ(record.Attr, 0);
  EXPECT_EQ(record.Size, 1234);
  EXPECT_EQ(record.WriteTime, 0x2AE16000u);
  EXPECT_EQ(record.LastAccessTime, 0x2A430000u);
  // The birth time cannot be set to a known value, so the test only asks that the marker is gone.
  EXPECT_NE(record.CreationTime, 0x11111111u);
  EXPECT_LT(record.CreationHundredths, 200);
  // The links and the cluster belong to the caller.
  EXPECT_EQ(record.Child, &link_target);
  EXPECT_EQ(record.Parent, &link_target);
  EXPECT_EQ(record.FirstCluster, 0x4444);
  DosfFindClose();
}

TEST_F(DosfileTest, ClassicRecordKnowsOnlyTheWriteTime) {
  ScopedTimeZone zone("UTC0");
  WriteFile("disk.img", "x");
  const struct timespec times[2] = {{981173106, 0}, {993988800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "disk.img", times, 0), 0);
  // Without long names the creation and access fields are set to 0 and not left as they were,
  // unlike the record of a failed search.
  LfnAvailable = false;
  DirTreeNode record = Marked();
  DosfFindFirst("*.IMG", kFiles, record);
  ASSERT_TRUE(DosfOk());
  EXPECT_EQ(record.Name, "disk.img");
  EXPECT_EQ(record.WriteTime, 0x2AE16000u);
  EXPECT_EQ(record.CreationTime, 0u);
  EXPECT_EQ(record.CreationHundredths, 0);
  EXPECT_EQ(record.LastAccessTime, 0u);
  EXPECT_EQ(record.Size, 1);
  // Each round closes the search opened before it and then opens a new one for the next round. The
  // last one is closed after the loop.
  for (const bool before : {true, false}) {
    DosfLastOk = before;
    DosfFindClose();  // closes the search, leaves the flag
    EXPECT_EQ(DosfOk(), before);
    DosfFindFirst("*.IMG", kFiles, record);
  }
  DosfFindClose();
}

TEST_F(DosfileTest, ClosingWithoutASearchSucceeds) {
  for (const bool long_names : {true, false}) {
    LfnAvailable = long_names;
    // Set to false first, so the success seen below must come from the close. With a search open
    // the close leaves the flag alone, as the test before shows.
    DosfLastOk = false;
    DosfFindClose();
    EXPECT_TRUE(DosfOk());
    DirTreeNode record = Marked();
    DosfFindNext(record);  // nothing to continue
    EXPECT_FALSE(DosfOk());
    EXPECT_TRUE(SameRecord(record, Marked()));
  }
}

TEST_F(DosfileTest, LongNamesAreCutAt255Bytes) {
  // U+00C0 takes two bytes in UTF-8 and four in GB18030.
  std::string host_name;
  // 120 characters make 240 bytes on the host, which fits into a file name, but 480 in GB18030.
  // The cut at 255 falls inside the 64th character: 63 of them fill 252 bytes, and 3 bytes of the
  // next remain.
  for (int i = 0; i < 120; ++i) host_name += "\xC3\x80";
  WriteFile(host_name, "x");
  DirTreeNode record;
  DosfFindFirst("*", kFiles, record);
  ASSERT_TRUE(DosfOk());
  EXPECT_EQ(record.Name.size(), 255u);
  EXPECT_EQ(record.Name.view(), HostToGbk(host_name).substr(0, 255));
  DosfFindClose();
}

TEST_F(DosfileTest, HiddenAndSystemFilesOnlyWhenAskedFor) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  for (const char* name : {"hidden.img", "system.img", "plain.img", "locked.img"}) {
    WriteFile(name, "x");
  }
  DosfSetAttr("hidden.img", kAttrHidden);
  DosfSetAttr("system.img", kAttrSystem | kAttrArchive);
  DosfSetAttr("locked.img", kAttrReadOnly);
  // Hidden and system files need their own bit in the request, so system.img stays out although
  // its archive bit was asked for. Read-only hides nothing: locked.img appears in each list.
  EXPECT_EQ(Names("*.IMG", kAttrArchive), (NameList{"locked.img", "plain.img"}));
  EXPECT_EQ(Names("*.IMG", kAttrHidden), (NameList{"hidden.img", "locked.img", "plain.img"}));
  EXPECT_EQ(Names("*.IMG", kFiles),
            (NameList{"hidden.img", "locked.img", "plain.img", "system.img"}));
  DirTreeNode record;
  DosfFindFirst("SYSTEM.IMG", kFiles, record);
  EXPECT_EQ(record.Attr, kAttrSystem | kAttrArchive);
  DosfFindClose();
}

TEST_F(DosfileTest, Bit80NeverReachesTheRecord) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  WriteFile("disk.img", "x");
  // 0xa0 is 0x80 plus archive 0x20, and only the archive bit may come through.
  SetStoredAttributes("disk.img", "0xa0");
  DirTreeNode record;
  DosfFindFirst("*.IMG", kFiles, record);
  ASSERT_TRUE(DosfOk());
  EXPECT_EQ(record.Attr, kAttrArchive);
  DosfFindClose();
}

}  // namespace

}  // namespace kestra
