// The older forms of the services, kept while fat/, formats/ and front/ still
// call them: each sets the flag and fills its outputs only on success.
#include "dosfile/flag_forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dosfile/attributes.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The attribute mask for a search: 0x37 is archive 0x20, directory 0x10, system 0x04, hidden 0x02
// and read-only 0x01 together.
constexpr std::uint16_t kFilesAndDirs = 0x37;

// Outputs are preset to values a success would not give, so an unchanged one proves that nothing
// was written.
TEST_F(DosfileTest, FlagFormsSetTheFlagAndFillOnlyOnSuccess) {
  WriteFile("file.txt", "0123456789");
  DosHandle handle = 0xBEEF;
  // The flag starts as true, so the failing open has to clear it.
  DosfLastOk = true;
  DosfOpen("MISSING", handle, kAccessRead, kOpenExisting);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(handle, 0xBEEF);

  DosfOpen("FILE.TXT", handle, kAccessRead, kOpenExisting);
  ASSERT_TRUE(DosfOk());
  std::int32_t position = -1;
  // The position is both offset and result: -1 from the end of ten bytes gives 9.
  DosfSeek(handle, position, kSeekEnd);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(position, 9);
  position = -1;
  // One byte before the start is refused. The file pointer stays at 9, which the read below
  // depends on.
  DosfSeek(handle, position, kSeekStart);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(position, -1);
  char buffer[4] = {};
  std::uint32_t count = sizeof buffer;
  // Four bytes are asked for at offset 9 of 10, so one is read. A short read is still a success
  // and the count tells its length.
  DosfRead(handle, count, buffer);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(count, 1u);
  DosfClose(handle);
  EXPECT_TRUE(DosfOk());
  count = 3;
  // The handle is closed by now, and it was opened for reading only.
  DosfWrite(handle, count, "abc");
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(count, 3u);

  std::uint16_t attributes = 0x1234;
  DosfGetAttr("MISSING", attributes);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(attributes, 0x1234);
  ShortString path = "untouched";
  DosfGetCurDir(1, path);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(path, "untouched");
  DosfMkDir("dir");
  EXPECT_TRUE(DosfOk());
  DosfMkDir("dir");
  EXPECT_FALSE(DosfOk());
}

TEST_F(DosfileTest, FlagFormOfFullPathGivesBackTheInputAndWorksInPlace) {
  fs::create_directory("dest");
  ShortString path = "MISSING\\NEW";
  // One variable is input and output, so the service must not spoil its input before it has
  // finished with it.
  DosfFullPath(path, path);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(path, "MISSING\\NEW");
  path = "C:\\";
  DosfShortPath(path, path);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(path, "C:\\");
}

TEST_F(DosfileTest, FlagFormsPassLfnAvailableOn) {
  WriteFile("file.txt", "x");
  DosHandle handle = 0;
  DosfOpen("file.txt", handle, kAccessRead, kOpenExisting);
  ASSERT_TRUE(DosfOk());
  // The preset tells a stamp that was filled in from one left alone.
  std::uint32_t stamp = 0x12345678;
  DosfGetAccessDate(handle, stamp);
  EXPECT_TRUE(DosfOk());
  EXPECT_NE(stamp, 0x12345678u);
  LfnAvailable = false;
  stamp = 0x12345678;
  DosfGetAccessDate(handle, stamp);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(stamp, 0x12345678u);
  DosfClose(handle);
}

TEST_F(DosfileTest, FlagFormOfCreateTempFillsNameAndHandle) {
  ShortString name = "C:" + Dir().string();
  DosHandle handle = 0;
  DosfCreateTemp(name, name, handle, 0);  // one variable for directory and name
  ASSERT_TRUE(DosfOk());
  // The last 12 characters of the path are the bare name: eight, a dot and three.
  EXPECT_TRUE(fs::is_regular_file(fs::canonical(Dir()) / name.str().substr(name.size() - 12)));
  DosfClose(handle);
  const ShortString before = name;
  DosfCreateTemp("C:\\no\\such\\place", name, handle, 0);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(name, before);
}

// Only its address matters, as a link value that is easy to recognise.
DirTreeNode link_target;

// A record whose every field shows whether the search wrote it.
DirTreeNode Marked() {
  DirTreeNode record;
  record.Child = &link_target;
  record.Parent = &link_target;
  record.Name = "marker";
  record.Attr = 0xABCD;
  record.WriteTime = 0x33333333;
  record.FirstCluster = 0x4444;
  record.Size = 0x55555555;
  return record;
}

TEST_F(DosfileTest, FlagFormsOfTheSearchNestAsAStack) {
  for (const char* name : {"a.img", "z.img", "sub/x.img"}) WriteFile(name, "x");
  std::vector<std::string> seen;
  DirTreeNode outer = Marked();
  DosfFindFirst("*", kFilesAndDirs, outer);
  // The links and the cluster belong to the caller.
  EXPECT_EQ(outer.Child, &link_target);
  EXPECT_EQ(outer.FirstCluster, 0x4444);
  while (DosfOk()) {
    seen.push_back(outer.Name.str());
    if (outer.Name == "sub") {
      DirTreeNode inner;
      // This search goes on top of the outer one, and the next calls go to it until it is closed.
      DosfFindFirst("SUB\\*.IMG", kFilesAndDirs, inner);
      while (DosfOk()) {
        seen.push_back("sub/" + inner.Name.str());
        DosfFindNext(inner);
      }
      // Closing uncovers the outer search. The flag it leaves does not matter, as the next call on
      // outer sets it before the loop tests it.
      DosfFindClose();
    }
    DosfFindNext(outer);
  }
  EXPECT_EQ(outer.Name, "z.img");  // the failing next leaves the last match
  DosfFindClose();
  EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "a.img", "sub", "sub/x.img", "z.img"}));
}

TEST_F(DosfileTest, FlagFormsOfTheSearchKeepTheirOldEdges) {
  WriteFile("disk.img", "x");
  DirTreeNode record = Marked();
  DosfLastOk = true;
  DosfFindFirst("*.TXT", kFilesAndDirs, record);  // a failed search still needs its close
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(record.Name, "marker");
  DosfFindNext(record);
  EXPECT_FALSE(DosfOk());
  DosfFindClose();
  EXPECT_TRUE(DosfOk());

  record.Name = "*.IMG";  // the pattern may be the record's own name
  // This search stays open for the loop, where each round closes one search and starts another;
  // the close after the loop takes the last.
  DosfFindFirst(record.Name, kFilesAndDirs, record);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(record.Name, "disk.img");
  LfnAvailable = false;
  for (const bool before : {true, false}) {
    DosfLastOk = before;
    DosfFindClose();  // the classic close leaves the flag
    EXPECT_EQ(DosfOk(), before);
    DosfFindFirst("*.IMG", kFilesAndDirs, record);
  }
  DosfFindClose();
  LfnAvailable = true;
  // The flag is cleared first, so that the success below must come from the close.
  DosfLastOk = false;
  DosfFindClose();  // without a search: success
  EXPECT_TRUE(DosfOk());
}

}  // namespace

}  // namespace kestra
