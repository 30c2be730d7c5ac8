/*
 * Exercises HostDir and HostFile on a real directory tree. A typical test plants entries by path,
 * opens the directory, makes files or subdirectories through the handle, and then looks at the
 * result by path: names, contents, modes, times and stored attributes. The cases cover links,
 * refused entries, names in another letter case, very deep trees, and directories changed by
 * others while a handle is open. Relative paths and Dir() are used side by side, so the tests need
 * the fixture's directory to be the working directory.
 */
#include "write/host_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/attributes.h"
#include "disk/dos_time.h"
#include "host/codepage.h"
#include "host/file_handles.h"
#include "report/classic_paths.h"
#include "run/search.h"
#include "tests/support/host_files_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// Packs a DOS stamp, date in the high half and time in the low one. 2021-06-15 gives (41 << 9) |
// (6 << 5) | 15 = 52CFh, and 13:45:30 gives (13 << 11) | (45 << 5) | 15 = 6DAFh, together
// 52CF6DAFh. Seconds are kept in twos, so an odd one is rounded down; years count from 1980.
constexpr std::uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

constexpr std::uint32_t kWritten = Stamp(2021, 6, 15, 13, 45, 30);
constexpr std::uint32_t kAccessed = Stamp(2021, 6, 20, 10, 11, 12);  // the time of day is dropped

// The span points into text and owns nothing. A temporary, as in Bytes("new"), lives to the end of
// the full expression, which is long enough for a Write call there.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the attribute of the entry itself, not of a link's target. A missing attribute, a file
// system without them and a value over 64 bytes all give "(none)".
std::string StoredText(const fs::path& path) {
  char value[64];
  const ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return n >= 0 ? std::string(value, static_cast<std::size_t>(n)) : "(none)";
}

std::string Contents(const fs::path& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return "(unreadable)";
  std::string text;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, in)) text.append(buffer, n);
  std::fclose(in);
  return text;
}

// What the extraction decides about an entry: type, permissions, links, size,
// times of files, the stored attributes and the contents. Times are taken
// before the contents are read, which may move the access time. Without
// whole, what reading and a removed hard link move is left out.
std::string Describe(const fs::path& path, bool whole) {
  struct stat st {};
  // lstat does not follow links, so a planted link is described as a link and not as what it
  // points to.
  if (lstat(path.c_str(), &st) != 0) return "(missing)";
  std::ostringstream out;
  out << "mode " << std::oct << st.st_mode << std::dec << " xattr " << StoredText(path);
  // Only regular files are opened: opening the FIFO of RefusalTest for reading would wait for a
  // writer.
  if (S_ISREG(st.st_mode)) {
    if (whole) out << " links " << st.st_nlink;
    out << " size " << st.st_size << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (whole) out << " atime " << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
    out << " data \"" << Contents(path) << "\"";
  }
  return out.str();
}

// Every entry below root by its relative path.
std::map<std::string, std::string> DescribeTree(const fs::path& root, bool whole) {
  std::map<std::string, std::string> tree;
  // The iterator does not go into links to directories by default, so what is described stays
  // below root. The root itself gets no entry.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree[fs::relative(entry.path(), root).string()] = Describe(entry.path(), whole);
  }
  return tree;
}

// Directory order is not fixed; a set makes the result comparable with a plain list of names.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// ---------------------------------------------------------------------------
// A tree made with directory handles, as the extraction makes it.

class TreeMaker {
 public:
  virtual ~TreeMaker() = default;
  // Files and subdirectories go into the directory entered last, so Enter and Leave have to be
  // paired.
  virtual void Enter(const ShortString& name, std::uint16_t attributes) = 0;
  virtual void Leave() = 0;
  virtual void File(const ShortString& name, std::uint16_t attributes,
                    const std::string& content) = 0;
};

// Keeps the open directories as a stack: Enter pushes the new subdirectory, Leave drops it, and
// names are made relative to the top one. No path is put together on the way down.
class HandlesMaker : public TreeMaker {
 public:
  explicit HandlesMaker(const ShortString& root) {
    auto dir = HostDir::OpenHostPath(GbkToHost(root.view()));
    EXPECT_TRUE(dir) << dir.error();
    if (dir) dirs_.push_back(std::move(*dir));
  }
  void Enter(const ShortString& name, std::uint16_t attributes) override {
    // The services take program text; the handles take the host's names.
    auto sub = dirs_.back().MakeSubdir(GbkToHost(name.view()));
    ASSERT_TRUE(sub) << name << ": " << sub.error();
    dirs_.push_back(std::move(*sub));
    // The attributes are set before anything is made inside, so the read-only cases also show that
    // files can still be created in such a directory through its handle.
    EXPECT_TRUE(dirs_.back().SetAttributes(attributes)) << name;
  }
  void Leave() override { dirs_.pop_back(); }
  void File(const ShortString& name, std::uint16_t attributes,
            const std::string& content) override {
    auto file = dirs_.back().CreateFile(GbkToHost(name.view()));
    ASSERT_TRUE(file) << name << ": " << file.error();
    const auto written = file->Write(Bytes(content));
    // EMPTY writes zero bytes, so success is judged by a count equal to the size, not by a count
    // above zero.
    EXPECT_TRUE(written && *written == content.size()) << name;
    // The times have to be given before Close, since a closed HostFile no longer has a descriptor
    // to work on.
    file->SetTimes(kWritten, kAccessed);
    EXPECT_TRUE(file->Close(attributes)) << name;
  }

 private:
  std::vector<HostDir> dirs_;
};

// label becomes the end of the test's name. The directory value is the file value with the
// directory bit 10h added, for example 21h and 31h.
struct AttributeCase {
  const char* label;
  std::uint16_t file;
  std::uint16_t directory;
};

// gtest finds PrintTo through the argument's namespace; without it, a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const AttributeCase& c, std::ostream* out) {
  *out << c.label;
}

class SameStateTest : public HostServicesTest, public ::testing::WithParamInterface<AttributeCase> {
 protected:
  // A file and a directory that were there before, to be replaced and merged
  // under their own spellings.
  void Prepare(const fs::path& root) {
    fs::create_directory(root);
    WriteFile(root / "KEEP.TXT", "older and longer contents");
    ASSERT_EQ(chmod((root / "KEEP.TXT").c_str(), 0640), 0);
    // 06h is hidden and system. These old attributes must not outlive the replacement: in the case
    // "None" the search has to report 0 for KEEP.TXT.
    if (HaveUserXattrs()) SetStoredAttributes(root / "KEEP.TXT", "0x6");
    fs::create_directory(root / "docs");
    ASSERT_EQ(chmod((root / "docs").c_str(), 0750), 0);
  }

  // "keep.txt" and "DOCS" meet the KEEP.TXT and docs of Prepare, while the other names are new.
  // SUB is left empty. In the GBK name 5Ch is the second half of a pair and no backslash, so it
  // must not split the name.
  void MakeTree(TreeMaker& maker) {
    const AttributeCase& c = GetParam();
    maker.File("FILE.TXT", c.file, "top");
    maker.File("\x81\x5C.TXT", c.file, "gbk name with a 5Ch trail byte");
    maker.File("keep.txt", c.file, "new");
    maker.File("EMPTY", c.file, "");
    maker.Enter("DIR", c.directory);
    maker.File("INNER.TXT", c.file, "inner");
    maker.Enter("SUB", c.directory);
    maker.Leave();
    maker.Leave();
    maker.Enter("DOCS", c.directory);
    maker.File("README", c.file, "docs");
    maker.Leave();
  }
};

// What the handles leave is what a search reads back: every attribute
// (read-only as the missing write permission, the rest where extended
// attributes are kept), the write time and the access date.
TEST_P(SameStateTest, HandlesLeaveWhatASearchReadsBack) {
  // DOS stamps are local time. A fixed zone frees the test from the machine's own, and as the June
  // stamps lie in summer time, an hour lost in one direction would show.
  const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  Prepare(Dir() / "new");
  HandlesMaker handles("new");
  MakeTree(handles);
  // Without extended attributes only the read-only and directory bits can be read back, so for a
  // file of 27h just 01h is compared.
  const std::uint16_t kept = HaveUserXattrs() ? 0xFF : kAttrReadOnly | kAttrDirectory;
  const std::map<std::string, std::uint16_t> expected = {
      {"new", 0},
      {"new/DIR", GetParam().directory},
      {"new/DIR/SUB", GetParam().directory},
      {"new/docs", GetParam().directory},
      {"new/FILE.TXT", GetParam().file},
      {"new/KEEP.TXT", GetParam().file},
      {"new/EMPTY", GetParam().file},
      {"new/DIR/INNER.TXT", GetParam().file},
      {"new/docs/README", GetParam().file},
  };
  for (const auto& [path, attributes] : expected) {
    // The root was opened and not made, and no attributes were set on it, so there is nothing to
    // compare.
    if (path == "new") continue;
    const fs::path where = Dir() / path;
    auto dir = HostDir::OpenHostPath(where.parent_path().string());
    ASSERT_TRUE(dir) << path;
    DirectorySearch search;
    // 37h covers every attribute bit the cases use, so that hidden, system and directory entries
    // are found too.
    const auto found = search.First(dir->Fd(), where.filename().string(), 0x37);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->Attr & kept, attributes & kept) << path;
    // The maker sets no times on directories, and making entries inside one moves its write time
    // anyway.
    if ((attributes & kAttrDirectory) == 0) {
      EXPECT_EQ(found->WriteTime, kWritten) << path;
      // The low half, the time of day, has to read as zero: 2021-06-20 gives 52D40000h.
      EXPECT_EQ(found->LastAccessTime, kAccessed & 0xFFFF0000u) << path;
    }
  }
  EXPECT_EQ(ReadFile("new/KEEP.TXT"), "new") << "the old file of another spelling is replaced";
}

INSTANTIATE_TEST_SUITE_P(Attributes, SameStateTest,
                         ::testing::Values(AttributeCase{"None", 0x00, 0x10},
                                           AttributeCase{"Archive", 0x20, 0x30},
                                           AttributeCase{"ReadOnly", 0x01, 0x11},
                                           AttributeCase{"ReadOnlyArchive", 0x21, 0x31},
                                           AttributeCase{"Hidden", 0x02, 0x12},
                                           AttributeCase{"System", 0x04, 0x14},
                                           AttributeCase{"HiddenSystemReadOnly", 0x07, 0x17},
                                           AttributeCase{"All", 0x27, 0x37}),
                         [](const auto& test) { return std::string(test.param.label); });

// The classic run has no access dates: it gives none, and the host's stays.
TEST_F(HostServicesTest, WithoutAnAccessDateTheHostsStays) {
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  auto file = dir->CreateFile("FILE.TXT");
  ASSERT_TRUE(file);
  file->SetTimes(kWritten, std::nullopt);
  ASSERT_TRUE(file->Close(kAttrArchive));
  struct stat st {};
  ASSERT_EQ(stat("FILE.TXT", &st), 0);
  EXPECT_EQ(st.st_mtime, UnpackDosStamp(kWritten));
  // The file was made just now, so its access time is the present. It is enough that it is not the
  // date the other tests set.
  EXPECT_NE(st.st_atime, UnpackDosStamp(kAccessed & 0xFFFF0000u));
}

// ---------------------------------------------------------------------------
// Links planted in the destination.

enum class Plant { kLinkToFile, kLinkToDirectory, kDanglingLink, kHardLink };
// Which call meets the planted entry: CreateFile or MakeSubdir.
enum class Make { kFile, kDirectory };

// A hard link at a directory's name is a regular file there: refused below.
struct LinkCase {
  const char* label;
  Plant plant;
  Make make;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.label;
}

class PlantedLinkTest : public HostServicesTest, public ::testing::WithParamInterface<LinkCase> {};

// The outside tree is described before and after. Whatever went through the link, be it contents,
// a new file, a mode or stored attributes, would make the two descriptions differ.
TEST_P(PlantedLinkTest, IsReplacedAndNothingOutsideChanges) {
  WriteFile("outside/sentinel.txt", "sentinel");
  fs::create_directory("outside/inner");
  fs::create_directory("dest");
  switch (GetParam().plant) {
    case Plant::kLinkToFile:
      // The target of a symbolic link is read from where the link stands, so it starts with ".."
      // to leave dest. link() below takes both paths from the working directory instead.
      ASSERT_EQ(symlink("../outside/sentinel.txt", "dest/TARGET"), 0);
      break;
    case Plant::kLinkToDirectory:
      ASSERT_EQ(symlink("../outside/inner", "dest/TARGET"), 0);
      break;
    case Plant::kDanglingLink:
      // Creating a file through this link would bring outside/missing into being, which the second
      // description would show.
      ASSERT_EQ(symlink("../outside/missing", "dest/TARGET"), 0);
      break;
    case Plant::kHardLink:
      // Both names share one inode, so emptying TARGET in place would empty the sentinel as well.
      ASSERT_EQ(link("outside/sentinel.txt", "dest/TARGET"), 0);
      break;
  }
  // Taken without whole, because replacing the hard link rightly lowers the sentinel's link count
  // from 2 to 1, and reading its contents may move the access time.
  const auto outside_before = DescribeTree("outside", false);

  auto dest = HostDir::OpenHostPath("dest");
  ASSERT_TRUE(dest);
  struct stat st {};
  if (GetParam().make == Make::kFile) {
    auto file = dest->CreateFile("TARGET");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->Write(Bytes("written")));
    ASSERT_TRUE(file->Close(kAttrReadOnly | kAttrHidden));
    ASSERT_EQ(lstat("dest/TARGET", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A count of 1 shows a new inode, not the one shared with the sentinel.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFile("dest/TARGET"), "written");
  } else {
    auto sub = dest->MakeSubdir("TARGET");
    ASSERT_TRUE(sub) << sub.error();
    // Had the handle been opened through the link, X.TXT would turn up in outside/inner.
    auto file = sub->CreateFile("X.TXT");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Close(kAttrArchive));
    ASSERT_TRUE(sub->SetAttributes(kAttrHidden));
    ASSERT_EQ(lstat("dest/TARGET", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Names("dest/TARGET"), std::set<std::string>{"X.TXT"});
  }
  EXPECT_EQ(DescribeTree("outside", false), outside_before);
  // This also shows that no helper file under another name is left in dest.
  EXPECT_EQ(Names("dest"), std::set<std::string>{"TARGET"});
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    ::testing::Values(LinkCase{"LinkToFileAtFile", Plant::kLinkToFile, Make::kFile},
                      LinkCase{"LinkToDirectoryAtFile", Plant::kLinkToDirectory, Make::kFile},
                      LinkCase{"DanglingLinkAtFile", Plant::kDanglingLink, Make::kFile},
                      LinkCase{"HardLinkAtFile", Plant::kHardLink, Make::kFile},
                      LinkCase{"LinkToFileAtDirectory", Plant::kLinkToFile, Make::kDirectory},
                      LinkCase{"LinkToDirectoryAtDirectory", Plant::kLinkToDirectory,
                               Make::kDirectory},
                      LinkCase{"DanglingLinkAtDirectory", Plant::kDanglingLink, Make::kDirectory}),
    [](const auto& test) { return std::string(test.param.label); });

// ---------------------------------------------------------------------------
// What is refused, and left alone.

enum class Standing { kReadOnlyFile, kFile, kDirectory, kFifo };

// standing is what has the name beforehand, make the call that meets it, and error the errno value
// it has to return.
struct RefusalCase {
  const char* label;
  Standing standing;
  Make make;
  int error;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.label;
}

class RefusalTest : public HostServicesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, FailsWithErrnoAndLeavesTheEntry) {
  fs::create_directory("dest");
  switch (GetParam().standing) {
    case Standing::kReadOnlyFile:
      WriteFile("dest/NAME", "kept");
      // On the host, replacing an entry takes write permission on the directory, not on the file.
      // The file's own mode must therefore be looked at for EACCES to come out.
      ASSERT_EQ(chmod("dest/NAME", 0444), 0);
      break;
    case Standing::kFile:
      WriteFile("dest/NAME", "kept");
      break;
    case Standing::kDirectory:
      // Something inside shows that the directory is neither removed nor emptied.
      WriteFile("dest/NAME/inside", "kept");
      break;
    case Standing::kFifo:
      ASSERT_EQ(mkfifo("dest/NAME", 0644), 0);
      break;
  }
  const auto before = DescribeTree("dest", false);
  auto dest = HostDir::OpenHostPath("dest");
  ASSERT_TRUE(dest);
  // Asked for as "name" while the entry is "NAME", so the refusal has to hold for an entry found
  // under another letter case too.
  const int error = GetParam().make == Make::kFile ? dest->CreateFile("name").error()
                                                   : dest->MakeSubdir("name").error();
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(DescribeTree("dest", false), before);
}

// CreateFile tells the kinds of entry apart by its error, while MakeSubdir answers ENOTDIR for all
// that are no directory.
INSTANTIATE_TEST_SUITE_P(
    Entries, RefusalTest,
    ::testing::Values(
        RefusalCase{"ReadOnlyFileAtFile", Standing::kReadOnlyFile, Make::kFile, EACCES},
        RefusalCase{"DirectoryAtFile", Standing::kDirectory, Make::kFile, EISDIR},
        RefusalCase{"FifoAtFile", Standing::kFifo, Make::kFile, EEXIST},
        RefusalCase{"FileAtDirectory", Standing::kFile, Make::kDirectory, ENOTDIR},
        RefusalCase{"ReadOnlyFileAtDirectory", Standing::kReadOnlyFile, Make::kDirectory, ENOTDIR},
        RefusalCase{"FifoAtDirectory", Standing::kFifo, Make::kDirectory, ENOTDIR}),
    [](const auto& test) { return std::string(test.param.label); });

// Where emptying in place would have failed, the file is not replaced either.
TEST_F(HostServicesTest, ARunningProgramIsNotReplaced) {
  fs::copy_file("/bin/sleep", "BUSY");
  // With write permission in place, a refusal can only come from the program running, not from the
  // mode as in RefusalTest.
  ASSERT_EQ(chmod("BUSY", 0755), 0);
  struct stat before {};
  ASSERT_EQ(stat("BUSY", &before), 0);
  char arg0[] = "BUSY";
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t child = 0;
  // posix_spawn returns once the program runs.
  ASSERT_EQ(posix_spawn(&child, "BUSY", nullptr, nullptr, argv, environ), 0);
  // Asks the kernel itself first. If it opens a running program for writing, there is no refusal
  // to expect and the test is skipped.
  const int probe = open("BUSY", O_WRONLY);
  int error = 0;
  if (probe < 0) {
    auto dir = HostDir::OpenHostPath(".");
    ASSERT_TRUE(dir);
    error = dir->CreateFile("busy").error();
  } else {
    close(probe);
  }
  // The child is ended and reaped before the skip and the checks, since both can leave the
  // function and the sleep would run on.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (probe >= 0) GTEST_SKIP() << "this kernel lets a running program be opened for writing";
  EXPECT_EQ(error, ETXTBSY);
  struct stat after {};
  ASSERT_EQ(stat("BUSY", &after), 0);
  // The same inode means the file was not replaced, the same size that it was not emptied.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
}

TEST_F(HostServicesTest, NamesThatAreNoSingleComponentAreRefused) {
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  // "." and ".." name directories that exist already. A slash would lead openat into another
  // directory, and a leading one would make it ignore the open directory altogether.
  for (const char* name : {"", ".", "..", "A/B", "SUB/", "/ROOT"}) {
    EXPECT_EQ(dir->CreateFile(name).error(), EINVAL) << Printable(name);
    EXPECT_EQ(dir->MakeSubdir(name).error(), EINVAL) << Printable(name);
  }
  EXPECT_TRUE(fs::is_empty(Dir()));
}

// ---------------------------------------------------------------------------
// Names found under another letter case.

struct SpellingCase {
  // existing lists the names present before README.TXT is created.
  const char* label;
  std::vector<std::string> existing;
  std::string written;  // the host name the new contents must land in
};

void PrintTo(const SpellingCase& c, std::ostream* out) {
  *out << c.label;
}

class SpellingTest : public HostServicesTest, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(SpellingTest, CreateFileReplacesTheEntryUnderItsOwnSpelling) {
  // Each old file holds its own name, so contents that end up in the wrong file are noticed.
  for (const std::string& name : GetParam().existing) WriteFile(name, "old " + name);
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  auto file = dir->CreateFile("README.TXT");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write(Bytes("new")));
  ASSERT_TRUE(file->Close(kAttrArchive));
  std::set<std::string> expected(GetParam().existing.begin(), GetParam().existing.end());
  // Adds a name only when no existing entry was to be taken over; for "Lower" the set stays at
  // "readme.txt".
  expected.insert(GetParam().written);
  EXPECT_EQ(Names(Dir()), expected);
  for (const std::string& name : expected) {
    EXPECT_EQ(ReadFile(name), name == GetParam().written ? "new" : "old " + name) << name;
  }
}

// An exact name goes before one in another case. Otherwise byte order decides: "R" is 52h and "r"
// 72h, so "Readme.txt" is taken before "readme.txt". The last literal is split because the "d"
// after \xA4 would be read as one more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Names, SpellingTest,
    ::testing::Values(SpellingCase{"None", {}, "README.TXT"},
                      SpellingCase{"Lower", {"readme.txt"}, "readme.txt"},
                      SpellingCase{"ExactWins", {"readme.txt", "README.TXT"}, "README.TXT"},
                      SpellingCase{"FirstInByteOrder", {"readme.txt", "Readme.txt"}, "Readme.txt"},
                      SpellingCase{"OnlyAsciiFolds",
                                   {"readme.txt.bak",
                                    "re\xC3\xA4"
                                    "dme.txt"},
                                   "README.TXT"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(HostServicesTest, MakeSubdirMergesIntoADirectoryOfAnotherCase) {
  WriteFile("Docs/a.txt", "a");
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  auto docs = dir->MakeSubdir("DOCS");
  ASSERT_TRUE(docs);
  auto file = docs->CreateFile("B.TXT");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Close(kAttrArchive));
  // The directory keeps its old spelling and its old file; no second one named DOCS appears beside
  // it.
  EXPECT_EQ(Names(Dir()), std::set<std::string>{"Docs"});
  EXPECT_EQ((Names(Dir() / "Docs")), (std::set<std::string>{"B.TXT", "a.txt"}));
}

TEST_F(HostServicesTest, MovedFromAndClosedObjectsHoldNoDescriptor) {
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  HostDir moved = std::move(*dir);
  // Use after the move is intended here: the object left behind has to report -1 and answer calls
  // with EBADF.
  EXPECT_EQ(dir->Fd(), -1);
  EXPECT_GE(moved.Fd(), 0);
  EXPECT_EQ(dir->CreateFile("X").error(), EBADF);
  auto file = moved.CreateFile("X");
  ASSERT_TRUE(file);
  HostFile other = std::move(*file);
  EXPECT_EQ(file->Fd(), -1);
  EXPECT_TRUE(other.Close(kAttrArchive));
  EXPECT_EQ(other.Fd(), -1);
  // A second Close has to be an error and must not reach the system with the old number, which may
  // belong to another file by then.
  EXPECT_EQ(other.Close(kAttrArchive).error(), EBADF);
  EXPECT_EQ(other.Write(Bytes("x")).error(), EBADF);
}

TEST_F(HostServicesTest, ChainsOfSubdirectoriesGoFarBeyondPathMax) {
  constexpr std::size_t kLevels = 300;
  // Every level stays open until the end, so the process must be allowed more than 300
  // descriptors. chain[n] is the directory in which names[n] was made.
  std::vector<HostDir> chain;
  auto top = HostDir::OpenHostPath(".");
  ASSERT_TRUE(top);
  chain.push_back(std::move(*top));
  std::vector<std::string> names;
  for (std::size_t level = 0; level < kLevels; ++level) {
    char name[32];
    std::snprintf(name, sizeof name, "LEVEL-%04zu-DIRECTORY", level);
    names.emplace_back(name);
    ASSERT_EQ(names.back().size(), 20u);
    auto sub = chain.back().MakeSubdir(name);
    ASSERT_TRUE(sub) << level << ": " << sub.error();
    chain.push_back(std::move(*sub));
  }
  // 20 characters and a slash for each level make 300 * 21 = 6300 bytes, more than one path may
  // have.
  ASSERT_GT(kLevels * 21, std::size_t{PATH_MAX});
  auto file = chain.back().CreateFile("BOTTOM.TXT");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write(Bytes("deep")));
  ASSERT_TRUE(file->Close(kAttrArchive));

  // Walk down afresh by name, then take the chain away bottom up: the
  // fixture's clean-up goes by path.
  int fd = open(".", O_RDONLY | O_DIRECTORY);
  for (const std::string& name : names) {
    // The next level is opened before the present one is closed, and the check comes last, so no
    // descriptor is left open when it fails.
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    close(fd);
    ASSERT_GE(next, 0) << name;
    fd = next;
  }
  struct stat st {};
  EXPECT_EQ(fstatat(fd, "BOTTOM.TXT", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(st.st_size, 4);
  close(fd);
  // The file goes first and then the directories from the deepest up, because unlinkat removes a
  // directory only when it is empty. Each is removed through the handle of its parent.
  EXPECT_EQ(unlinkat(chain.back().Fd(), "BOTTOM.TXT", 0), 0);
  for (std::size_t level = kLevels; level > 0; --level) {
    EXPECT_EQ(unlinkat(chain[level - 1].Fd(), names[level - 1].c_str(), AT_REMOVEDIR), 0);
  }
}

// ---------------------------------------------------------------------------
// Each object's own names.

// Creates name in dir with contents "new" and closes it.
void CreateIn(HostDir& dir, const char* name) {
  auto file = dir.CreateFile(name);
  ASSERT_TRUE(file) << name << ": " << file.error();
  ASSERT_TRUE(file->Write(Bytes("new")));
  ASSERT_TRUE(file->Close(kAttrArchive));
}

TEST_F(HostServicesTest, AnObjectKnowsWhatItMadeItself) {
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  CreateIn(*dir, "OTHER.TXT");  // the names are read here
  CreateIn(*dir, "readme.txt");
  // readme.txt came after the names were read, so the object has to add what it makes to what it
  // knows; otherwise a second file would appear.
  CreateIn(*dir, "README.TXT");
  auto made = dir->MakeSubdir("new");
  ASSERT_TRUE(made);
  // The same holds for directories: both handles lead to "new".
  auto again = dir->MakeSubdir("NEW");
  ASSERT_TRUE(again);
  CreateIn(*made, "a.txt");
  CreateIn(*made, "A.TXT");
  EXPECT_EQ(Names(Dir()), (std::set<std::string>{"OTHER.TXT", "new", "readme.txt"}));
  EXPECT_EQ(Names(Dir() / "new"), std::set<std::string>{"a.txt"});
}

TEST_F(HostServicesTest, ASpellingRemovedByOthersIsNotUsed) {
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  CreateIn(*dir, "readme.txt");
  CreateIn(*dir, "README.TXT");  // found among the names read
  // Removed by path, behind the object's back. The spelling it remembers is now out of date, and
  // the new file has to take the name asked for.
  ASSERT_TRUE(fs::remove("readme.txt"));
  CreateIn(*dir, "README.TXT");
  EXPECT_EQ(Names(Dir()), std::set<std::string>{"README.TXT"});
}

TEST_F(HostServicesTest, ObjectsAndProcessesShareNoNames) {
  auto first = HostDir::OpenHostPath(".");
  ASSERT_TRUE(first);
  // From here on first knows an older state of the directory, which must not serve the objects
  // opened later.
  CreateIn(*first, "FIRST.TXT");  // first has read the names now
  auto second = HostDir::OpenHostPath(".");
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->MakeSubdir("Docs"));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child uses no gtest assertions, since a return from here would run the rest of the tests a
  // second time. It reports through its exit status, and _exit skips the parent's exit handlers
  // and buffered output.
  if (child == 0) {
    auto own = HostDir::OpenHostPath(".");
    bool done = false;
    if (own) {
      auto file = own->CreateFile("readme.txt");
      done = file && file->Close(kAttrArchive);
    }
    _exit(done ? 0 : 1);
  }
  int status = 0;
  // The wait makes sure that readme.txt exists before the fresh object reads the names.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto fresh = HostDir::OpenHostPath(".");
  ASSERT_TRUE(fresh);
  CreateIn(*fresh, "README.TXT");
  ASSERT_TRUE(fresh->MakeSubdir("DOCS"));
  EXPECT_EQ(Names(Dir()), (std::set<std::string>{"Docs", "FIRST.TXT", "readme.txt"}));
  EXPECT_EQ(ReadFile("readme.txt"), "new");
}

// What a search of an open directory reports is opened through the same
// directory: at any depth, never into a link to a directory, never blocking
// on a FIFO.
TEST_F(HostServicesTest, OpenSubdirAndOpenForReadingTakeWhatASearchReports) {
  // 16 characters and a slash a level, with 640 digits in all, come to 250 * 17 + 640 = 4890
  // bytes.
  constexpr int kLevels = 250;  // 4 KB of path and more
  {
    auto made = HostDir::OpenHostPath(".");
    ASSERT_TRUE(made);
    for (int level = 0; level < kLevels; ++level) {
      auto sub = made->MakeSubdir("LEVEL-DIRECTORY-" + std::to_string(level));
      ASSERT_TRUE(sub) << level;
      *made = std::move(*sub);
    }
    const int fd = openat(made->Fd(), "DISK.IMG", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "image", 5), 5);
    close(fd);
    ASSERT_EQ(mkfifoat(made->Fd(), "PIPE.IMG", 0644), 0);
    // The link points to its own directory, so following it would succeed and lead nowhere new;
    // OpenSubdir has to refuse it.
    ASSERT_EQ(symlinkat(".", made->Fd(), "LOOP"), 0);
  }
  auto dir = HostDir::OpenHostPath(".");
  ASSERT_TRUE(dir);
  for (int level = 0; level < kLevels; ++level) {
    DirectorySearch search;
    const auto found = search.First(dir->Fd(), "LEVEL-*", 0x37);
    ASSERT_TRUE(found) << level;
    auto sub = dir->OpenSubdir(found->Name);
    ASSERT_TRUE(sub) << level << ": " << sub.error();
    *dir = std::move(*sub);
  }
  DirectorySearch search;
  // 27h lacks the directory bit, so this search asks for files.
  const auto found = search.First(dir->Fd(), "*.IMG", 0x27);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name, "DISK.IMG");  // the FIFO is no file to report
  EXPECT_EQ(search.Next().error(), ENOENT);
  const auto image = dir->OpenForReading(found->Name);
  ASSERT_TRUE(image);
  char bytes[8] = {};
  EXPECT_EQ(read(*image, bytes, sizeof bytes), 5);
  // Opened without blocking, it reads as any file does after.
  EXPECT_EQ(fcntl(*image, F_GETFL) & (O_ACCMODE | O_NONBLOCK | O_APPEND), O_RDONLY);
  close(*image);
  // A non-blocking open of a FIFO for reading succeeds without a writer, so this error has to come
  // from looking at the entry's type.
  EXPECT_EQ(dir->OpenForReading("PIPE.IMG").error(), ENXIO);
  EXPECT_EQ(dir->OpenSubdir("LOOP").error(), ENOTDIR);  // O_NOFOLLOW | O_DIRECTORY
  EXPECT_EQ(dir->OpenSubdir("DISK.IMG").error(), ENOTDIR);
  EXPECT_EQ(dir->OpenForReading("MISSING.IMG").error(), ENOENT);
}

}  // namespace

}  // namespace kestra
