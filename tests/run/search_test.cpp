/*
 * Tests directory searches by DOS wildcard and attribute mask against real files in a temporary
 * host directory. ClassicSearch does what a classic command line needs around DirectorySearch:
 * First splits the pattern, resolves and opens its directory and starts the search, and Next goes
 * on from there, so First has to come before Next. Names collects a whole search into a list, and
 * Only insists on a single match and returns its record. The tests then compare names, order,
 * attributes, times and errno values.
 */
#include "run/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/attributes.h"
#include "disk/dos_time.h"
#include "host/codepage.h"
#include "report/classic_paths.h"
#include "tests/support/host_files_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The low byte of a mask says which attributes a match may have: 0x27 is read-only, hidden, system
// and archive (0x01 + 0x02 + 0x04 + 0x20), and 0x37 adds the directory bit 0x10.
constexpr std::uint16_t kFiles = 0x27;         // every kind of file
constexpr std::uint16_t kFilesAndDirs = 0x37;  // and directories

using NameList = std::vector<std::string>;

// The classic command line's search of a pattern that may name its directory
// ("SUB\\*.IMG" searches SUB), as its scan makes one: the directory resolved
// the classic way, then searched in the classic form.
class ClassicSearch {
 public:
  ClassicSearch() = default;
  // The object owns fd_; a copy would close the same descriptor a second time.
  ClassicSearch(const ClassicSearch&) = delete;
  ClassicSearch& operator=(const ClassicSearch&) = delete;
  ~ClassicSearch() { Close(); }

  Result<DirTreeNode> First(const ShortString& pattern, std::uint16_t attributes) {
    // First may be called again on the same object, so the directory of the search before is
    // closed here or its descriptor would leak.
    Close();
    std::string_view dir_part, name_pattern;
    SplitLastComponent(pattern.view(), dir_part, name_pattern);
    // "SUB\" and "" end without a name to look for, and they fail here before a directory is
    // opened.
    if (name_pattern.empty()) return Failure{ENOENT};
    // A pattern without a directory part skips the resolving and searches the current directory.
    HostPath dir{".", "", "", true};
    if (!dir_part.empty() && !ResolveDosPath(dir_part, dir)) return Failure{ENOENT};
    // Resolving can succeed for a path that does not exist, so success alone does not allow the
    // open.
    if (!dir.exists) return Failure{ENOENT};
    // O_DIRECTORY makes the open fail with ENOTDIR when the path names a file, as
    // "SUB\INNER.IMG\*" does.
    fd_ = open(dir.Full().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return LastFailure();
    return search_.First(fd_, GbkToHost(name_pattern), attributes);
  }
  Result<DirTreeNode> Next() { return search_.Next(); }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    // First and the destructor both call Close, so the reset keeps a later call from closing a
    // number that may by then belong to another file.
    fd_ = -1;
  }

  DirectorySearch search_{DirectorySearch::Detail::kEverything, kClassicSearch};
  int fd_ = -1;
};

// Runs one whole search and gives the names in the order they came.
NameList Names(const ShortString& pattern, std::uint16_t attributes) {
  NameList found;
  ClassicSearch search;
  // The loop ends on whatever failure comes, not just ENOENT, so a search that could not start
  // gives an empty list. A test expecting no names cannot tell the two apart.
  for (auto record = search.First(pattern, attributes); record; record = search.Next()) {
    found.push_back(record->Name);
  }
  return found;
}

// The one match of pattern.
DirTreeNode Only(const ShortString& pattern, std::uint16_t attributes) {
  ClassicSearch search;
  const auto record = search.First(pattern, attributes);
  EXPECT_TRUE(record) << pattern;
  EXPECT_EQ(search.Next().error(), ENOENT) << pattern;
  // A missing match is reported above without ending the test, so an empty record goes back in
  // place of reading a failed result.
  return record ? *record : DirTreeNode{};
}

TEST_F(HostServicesTest, NoMatchIsENOENT) {
  WriteFile("readme.txt", "x");
  ClassicSearch search;
  EXPECT_EQ(search.First("*.IMG", kFiles).error(), ENOENT);
  // Going on after a First that found nothing gives the same answer as reaching the end.
  EXPECT_EQ(search.Next().error(), ENOENT);
}

TEST_F(HostServicesTest, MatchesComeInByteOrder) {
  // B is 0x42, _ is 0x5F and a is 0x61, so capitals come first. The Chinese character is 81 5C in
  // code page 936 and sorts last by its first byte; its second byte is that of a backslash and
  // must not be taken for a separator.
  for (const char* name : {"c.img", "a.img", "B.IMG", "_.img", "notes.txt", "\xE4\xB9\x97.img"}) {
    WriteFile(name, "x");
  }
  // In the order of their code page 936 names; each named as the host holds it.
  EXPECT_EQ(Names("*.IMG", kFiles),
            (NameList{"B.IMG", "_.img", "a.img", "c.img", "\xE4\xB9\x97.img"}));
}

TEST_F(HostServicesTest, FirstStartsTheSearchOver) {
  for (const char* name : {"a.img", "b.img", "c.txt"}) WriteFile(name, "x");
  ClassicSearch search;
  ASSERT_TRUE(search.First("*.IMG", kFiles));
  EXPECT_EQ(search.First("*.TXT", kFiles)->Name, "c.txt");
  EXPECT_EQ(search.Next().error(), ENOENT);
}

struct PatternCase {
  const char* pattern;
  NameList names;
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c) {
  return out << Printable(c.pattern);
}

class SearchPatternTest : public HostServicesTest,
                          public ::testing::WithParamInterface<PatternCase> {
 protected:
  void SetUp() override {
    HostServicesTest::SetUp();
    for (const char* name : {"README", "disk.img", "DISK2.Img", "disk.img.bak", "img", "x.y.z",
                             "\xE4\xB9\x97.txt", "ab.txt"}) {
      WriteFile(name, "x");
    }
    // No top-level pattern below lists Sub or inner.img: the mask leaves directories out, and a
    // search does not go down into them.
    WriteFile("Sub/inner.img", "x");
  }
};

TEST_P(SearchPatternTest, ReportsTheMatchingFiles) {
  EXPECT_EQ(Names(GetParam().pattern, kFiles), GetParam().names) << GetParam().pattern;
}

// "*.*" also takes names without a dot, and "README.*" finds "README". A "?" stands for exactly
// one character: "DISK?.IMG" misses disk.img, while "?.TXT" takes the Chinese name despite its
// several bytes. Matches are given without their directory, as "inner.img".
INSTANTIATE_TEST_SUITE_P(
    Patterns, SearchPatternTest,
    ::testing::Values(PatternCase{"*.*",
                                  {"DISK2.Img", "README", "ab.txt", "disk.img", "disk.img.bak",
                                   "img", "x.y.z", "\xE4\xB9\x97.txt"}},
                      PatternCase{"*.IMG", {"DISK2.Img", "disk.img"}},
                      PatternCase{"DISK?.IMG", {"DISK2.Img"}},
                      PatternCase{"?.TXT", {"\xE4\xB9\x97.txt"}},
                      PatternCase{"README.*", {"README"}}, PatternCase{"SUB\\*.IMG", {"inner.img"}},
                      PatternCase{"C:sub/*", {"inner.img"}}));

TEST_F(HostServicesTest, BadPatternsFindNothing) {
  WriteFile("Sub/inner.img", "x");
  // At the top level inner.img does not exist, so using it as a directory is ENOENT; under SUB it
  // exists but is a file, hence ENOTDIR.
  for (const auto& [bad, error] : {std::pair<const char*, int>{"SUB\\", ENOENT},
                                   {"MISSING\\*", ENOENT},
                                   {"X:\\*", ENOENT},
                                   {"inner.img\\*", ENOENT},
                                   {"SUB\\INNER.IMG\\*", ENOTDIR},
                                   {"", ENOENT}}) {
    ClassicSearch search;
    EXPECT_EQ(search.First(bad, kFiles).error(), error) << bad;
  }
}

TEST_F(HostServicesTest, DirectoriesOnlyWhenAskedFor) {
  WriteFile("disk.img", "x");
  WriteFile("images/inner.img", "x");
  EXPECT_EQ(Names("*", kFiles), (NameList{"disk.img"}));
  EXPECT_EQ(Names("*", kFilesAndDirs), (NameList{".", "..", "disk.img", "images"}));
  EXPECT_EQ(Names("*.IMG", kFilesAndDirs), (NameList{"disk.img"}));

  const DirTreeNode record = Only("IMAGES", kFilesAndDirs);
  EXPECT_EQ(record.Attr, kAttrDirectory);
  EXPECT_EQ(record.Size, 0);
}

// The high byte lists the bits a match must have.
TEST_F(HostServicesTest, RequiredAttributesFilter) {
  WriteFile("disk.img", "x");
  WriteFile("images/inner.img", "x");
  // The value is 0x1037: 0x37 allows files and directories, and 0x10 in the high byte then drops
  // disk.img, which lacks that bit.
  const std::uint16_t directories_only = kFilesAndDirs | (kAttrDirectory << 8);
  EXPECT_EQ(Names("*", directories_only), (NameList{".", "..", "images"}));
}

TEST_F(HostServicesTest, TheRootHasNoDotEntries) {
  // Reads "/" only.
  const NameList names = Names("C:\\*", kFilesAndDirs);
  // Without this check a failed search would pass, since the loop below would have nothing to look
  // at.
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
}

TEST_F(HostServicesTest, OnlyRegularFilesAndRealDirectoriesAreReported) {
  WriteFile("a.img", "x");
  fs::create_directory("sub");
  ASSERT_EQ(mkfifo("pipe.img", 0644), 0);
  ASSERT_EQ(symlink("a.img", "link.img"), 0);
  ASSERT_EQ(symlink("sub", "linkdir"), 0);
  ASSERT_EQ(symlink("missing", "dead.img"), 0);
  // A link to a file is reported under its own name as a file. The link to a directory, the
  // dangling link and the pipe are left out, even where the name matches.
  EXPECT_EQ(Names("*", kFilesAndDirs), (NameList{".", "..", "a.img", "link.img", "sub"}));
  EXPECT_EQ(Only("LINK.IMG", kFilesAndDirs).Attr & kAttrDirectory, 0);
}

// Backslashes and colons are ordinary characters in a Linux name, but in a classic path they
// separate directories or mark a drive.
TEST_F(HostServicesTest, NamesTheServicesCannotNameAgainAreLeftOut) {
  // Opening "..\x.img" or "c:x.img" would reach another file.
  for (const char* name : {"..\\x.img", "c:x.img", "a\\b.img", "\x81\\x.img", "good.img"}) {
    WriteFile(name, "x");
  }
  EXPECT_EQ(Names("*", kFiles), (NameList{"good.img"}));
}

TEST_F(HostServicesTest, NestedSearchesAreIndependent) {
  for (const char* name : {"a.img", "z.img", "sub/x.img", "sub/y.img"}) WriteFile(name, "x");
  NameList seen;
  ClassicSearch outer;
  for (auto entry = outer.First("*", kFilesAndDirs); entry; entry = outer.Next()) {
    seen.push_back(entry->Name);
    // The inner search opens, runs and closes its own directory while the outer one is halfway
    // through; "z.img" coming last shows that the outer one kept its place.
    if (entry->Name != "sub") continue;
    ClassicSearch inner;
    for (auto file = inner.First("SUB\\*.IMG", kFiles); file; file = inner.Next()) {
      seen.push_back("sub/" + file->Name);
    }
  }
  EXPECT_EQ(seen, (NameList{".", "..", "a.img", "sub", "sub/x.img", "sub/y.img", "z.img"}));
}

TEST_F(HostServicesTest, RecordCarriesTheFileData) {
  // DOS stamps hold local time, so the zone is fixed to make the expected values the same on every
  // machine.
  ScopedTimeZone zone("UTC0");
  WriteFile("disk.img", std::string(1234, 'x'));
  // utimensat takes the access time first and the write time second: 2001-02-03 04:05:06 and
  // 2001-07-01 12:00:00 in UTC.
  const struct timespec times[2] = {{981173106, 0}, {993988800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "disk.img", times, 0), 0);
  const DirTreeNode record = Only("*.IMG", kFiles);
  EXPECT_EQ(record.Name, "disk.img");
  EXPECT_EQ(record.Attr, 0);
  EXPECT_EQ(record.Size, 1234);
  EXPECT_EQ(record.WriteTime, 0x2AE16000u);
  // The access stamp holds a date alone: 0x2A43 is 21 << 9 | 2 << 5 | 3, and the time half stays
  // 0.
  EXPECT_EQ(record.LastAccessTime, 0x2A430000u);
  // utimensat cannot set a creation time, so only its presence is checked. The hundredths stay
  // below 200 because they fill in the stamp's two-second step.
  EXPECT_NE(record.CreationTime, 0u);
  EXPECT_LT(record.CreationHundredths, 200);
}

TEST_F(HostServicesTest, MatchesAreNamedAsTheDirectoryHoldsThem) {
  // U+00C0 takes two bytes in UTF-8 and four in GB18030: the name is whole.
  std::string host_name;
  // 120 characters make 240 bytes in UTF-8, within Linux's 255 for a name, but 480 in GB18030, so
  // a record limited to 255 bytes of the latter would cut it.
  for (int i = 0; i < 120; ++i) host_name += "\xC3\x80";
  WriteFile(host_name, "x");
  const DirTreeNode record = Only("*", kFiles);
  EXPECT_EQ(record.Name, host_name);
}

TEST_F(HostServicesTest, HiddenAndSystemFilesOnlyWhenAskedFor) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  for (const char* name : {"hidden.img", "system.img", "plain.img", "locked.img"}) {
    WriteFile(name, "x");
  }
  // As the host writer leaves them: the byte in user.DOSATTRIB, read-only
  // as the missing write permission.
  SetStoredAttributes("hidden.img", "0x2");
  SetStoredAttributes("system.img", "0x24");
  ASSERT_EQ(chmod("locked.img", 0444), 0);
  // Hidden and system files need their bit in the mask, while read-only does not: locked.img comes
  // although the mask holds just the archive bit.
  EXPECT_EQ(Names("*.IMG", kAttrArchive), (NameList{"locked.img", "plain.img"}));
  EXPECT_EQ(Names("*.IMG", kAttrHidden), (NameList{"hidden.img", "locked.img", "plain.img"}));
  EXPECT_EQ(Names("*.IMG", kFiles),
            (NameList{"hidden.img", "locked.img", "plain.img", "system.img"}));
  // The stored 0x24 is system 0x04 and archive 0x20, and both reach the record.
  EXPECT_EQ(Only("SYSTEM.IMG", kFiles).Attr, kAttrSystem | kAttrArchive);
}

TEST_F(HostServicesTest, Bit80NeverReachesTheRecord) {
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  WriteFile("disk.img", "x");
  // 0xa0 is 0x80 + 0x20, so the archive bit is what remains.
  SetStoredAttributes("disk.img", "0xa0");
  EXPECT_EQ(Only("*.IMG", kFiles).Attr, kAttrArchive);
}

}  // namespace

}  // namespace kestra
