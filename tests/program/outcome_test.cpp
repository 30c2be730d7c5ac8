// The real binary's outcomes: the exit status of each kind of run, the
// standard-error line of each failure, files cut by a damaged chain (kept,
// with their "Damaged file" line) and /D directory names that would leave the
// destination or vanish. Every run is in the test's own directory, and
// nothing outside the destination may change.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/tree_snapshot.h"
#include "tests/support/case_name.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

class OutcomeTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }

  // A 720 KB image (1 KB clusters) holding A.TXT and BIG.BIN of 5000 bytes.
  void MakeDisk(const std::string& name) {
    WriteFile("content/A.TXT", "a");
    WriteFile("content/BIG.BIN", Pattern(5000));
    ASSERT_TRUE(MakeImage((Dir() / name).string(), "720"));
    ASSERT_TRUE(CopyTreeIntoImage((Dir() / name).string(), (Dir() / "content").string()));
    fs::remove_all(Dir() / "content");
  }

  std::string Shown(const std::string& path) const { return DosPath(Dir() / path); }
  std::string Host(const std::string& path) const { return (Dir() / path).string(); }
};

// --- the exit status, row by row ----------------------------------------------

struct StatusCase {
  const char* title;
  std::vector<std::string> arguments;
  int status;
  Lines errors;  // {} for none; "@" stands for the test's directory
};

class ExitStatusTest : public OutcomeTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatusTest, FollowsTheTable) {
  MakeDisk("DISK.IMG");
  WriteFile("NOTES.IMG", "no image");
  WriteFile("SUB/EMPTY/README", "no match in here");
  const TreeSnapshot before = SnapshotTree(Dir());
  const KestraResult run = RunKestraBinary(GetParam().arguments);
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  Lines errors = GetParam().errors;
  for (std::string& line : errors) {
    if (const std::size_t at = line.find('@'); at != std::string::npos) {
      line.replace(at, 1, Dir().string());
    }
  }
  EXPECT_EQ(run.errors, errors) << run.output;
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"OUT/"}), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExitStatusTest,
    ::testing::Values(
        StatusCase{"help", {"/?"}, 0, {}},
        StatusCase{"an image extracted", {"DISK.IMG", "OUT"}, 0, {}},
        StatusCase{"an image listed", {"DISK.IMG", "/L"}, 0, {}},
        StatusCase{"a non-image beside an image", {"*.IMG", "OUT"}, 0, {}},
        StatusCase{"subdirectories without a match", {"*.*", "OUT", "/S", "/L"}, 0, {}},
        StatusCase{"only a non-image",
                   {"NOTES.IMG", "OUT"},
                   1,
                   {"kestra: @/NOTES.IMG: no image among the files found"}},
        StatusCase{"nothing matches", {"NONE", "OUT"}, 1, {"kestra: @/NONE.IMG: no file matches"}},
        StatusCase{"empty quoted image name", {"\"\"", "OUT"}, 2, {"kestra: empty image name"}},
        StatusCase{"destination on another drive",
                   {"DISK.IMG", "X:\\OUT"},
                   2,
                   {"kestra: X:\\OUT: No such file or directory"}},
        StatusCase{"image directory that cannot be entered",
                   {"NOWHERE/DISK.IMG"},
                   2,
                   {"kestra: NOWHERE: No such file or directory"}}),
    CaseName<StatusCase>);

// A destination longer than a short string is refused, never cut: the cut
// path would name another directory.
TEST_F(OutcomeTest, DestinationTooLongIsAWrongPath) {
  MakeDisk("DISK.IMG");
  const std::string long_name(200, 'd');
  fs::create_directories(Dir() / long_name / long_name);
  const std::string destination = long_name + "\\" + long_name + "\\OUT";
  const TreeSnapshot before = SnapshotTree(Dir());
  const KestraResult run = RunKestraBinary({"DISK.IMG", destination});
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(run.lines, Lines{"Wrong Path! Check it!"});
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_TRUE(run.errors[0].ends_with(": File name too long")) << run.errors[0];
  EXPECT_EQ(TreeChanges(before, SnapshotTree(Dir())), Lines{});
}

// --- files cut by a damaged chain -------------------------------------------------

struct DamageCase {
  const char* title;
  void (*damage)(const std::string& image, std::uint32_t entry, std::uint16_t first);
  std::size_t kept;  // bytes of BIG.BIN that stay, the start of its content
};

class DamagedChainTest : public OutcomeTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedChainTest, FileKeepsWhatCouldBeReadAndIsReported) {
  MakeDisk("DISK.IMG");
  const std::string image = Host("DISK.IMG");
  const std::uint32_t entry = FindShortEntry(image, "BIG     BIN");
  ASSERT_NE(entry, 0u);
  GetParam().damage(image, entry, EntryCluster(image, entry));
  const KestraResult run = RunKestraBinary({"DISK.IMG", "OUT"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(
      run.lines,
      (Lines{"  " + Shown("DISK.IMG") + " is a uncompress IMG file.", "  Now Extract Files ...",
             "  " + Shown("OUT/A.TXT"), "  " + Shown("OUT/BIG.BIN"),
             "  Damaged file: " + Shown("OUT/BIG.BIN"), "  Files Extracted failed!"}));
  EXPECT_EQ(run.errors, Lines{"kestra: " + Host("OUT/BIG.BIN") + ": damaged cluster chain"});
  const std::string kept = ReadFile("OUT/BIG.BIN");
  EXPECT_EQ(kept.size(), GetParam().kept);
  // Past the file's 5000 bytes, the slack of its last cluster as the image holds it.
  EXPECT_TRUE(Pattern(5000).starts_with(kept.substr(0, 5000)))
      << "the bytes kept are not the file's start";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DamagedChainTest,
    ::testing::Values(DamageCase{"chain into a free cluster",
                                 [](const std::string& image, std::uint32_t, std::uint16_t first) {
                                   SetFatEntry(image, first + 1, 0);
                                 },
                                 // Every byte of the clusters read.
                                 2048},
                      DamageCase{"chain to cluster 1",
                                 [](const std::string& image, std::uint32_t, std::uint16_t first) {
                                   SetFatEntry(image, first, 1);
                                 },
                                 1024},
                      DamageCase{"start cluster past the end",
                                 [](const std::string& image, std::uint32_t entry, std::uint16_t) {
                                   PatchImage16(image, entry + 26, 0xF00);
                                 },
                                 0},
                      DamageCase{"size beyond the chain",
                                 [](const std::string& image, std::uint32_t entry, std::uint16_t) {
                                   PatchImage32(image, entry + 28, 9000);
                                 },
                                 // The whole chain, its last cluster too.
                                 5120}),
    CaseName<DamageCase>);

// --- /D names -------------------------------------------------------------------

struct PerImageCase {
  const char* title;
  const char* image;      // the image's file name
  const char* directory;  // what /D makes below OUT
};

class PerImageNameTest : public OutcomeTest, public ::testing::WithParamInterface<PerImageCase> {};

TEST_P(PerImageNameTest, StaysInsideTheDestination) {
  MakeDisk(GetParam().image);
  fs::create_directory(Dir() / "OUT");
  const TreeSnapshot before = SnapshotTree(Dir());
  const KestraResult run = RunKestraBinary({GetParam().image, "OUT", "/D"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(fs::path("OUT") / GetParam().directory / "A.TXT"), "a") << run.output;
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"OUT/"}), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Names, PerImageNameTest,
                         ::testing::Values(PerImageCase{"dot dot", "...IMG", "_.."},
                                           PerImageCase{"dot", "..IMG", "_."},
                                           PerImageCase{"plain", "DISK.V1.IMG", "DISK.V1"}),
                         CaseName<PerImageCase>);

// --- plain images a little off size ------------------------------------------

struct OffSizeCase {
  const char* title;
  std::int64_t change;  // bytes added to the 1.44 MB image (negative: cut)
  Lines after_kind;  // the lines after the kind line: "@PATH" an entry's, "#PATH" a damaged one's
  int status;
};

class OffSizeTest : public OutcomeTest, public ::testing::WithParamInterface<OffSizeCase> {};

// A 1.44 MB image (512-byte clusters) with A.TXT and BIG.BIN of 200,000 bytes
// that lie within the first 230,000 bytes.
TEST_P(OffSizeTest, IsReadWithItsLine) {
  WriteFile("content/A.TXT", "a");
  WriteFile("content/BIG.BIN", Pattern(200000));
  const std::string image = Host("DISK.IMG");
  ASSERT_TRUE(MakeImage(image, "1440"));
  ASSERT_TRUE(CopyTreeIntoImage(image, (Dir() / "content").string()));
  fs::remove_all(Dir() / "content");
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(image)) + GetParam().change;
  fs::resize_file(image, static_cast<std::uintmax_t>(size));
  const KestraResult run = RunKestraBinary({"DISK.IMG", "OUT"});
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  Lines expected = {"  " + Shown("DISK.IMG") + " is a uncompress IMG file."};
  // "@PATH" is an entry's line, "#PATH" its damaged-file line.
  for (const std::string& line : GetParam().after_kind) {
    if (line.starts_with("@")) {
      expected.push_back("  " + Shown(line.substr(1)));
    } else if (line.starts_with("#")) {
      expected.push_back("  Damaged file: " + Shown(line.substr(1)));
    } else {
      expected.push_back(line);
    }
  }
  EXPECT_EQ(run.lines, expected);
}

const char* const kShorter =
    "  The file is shorter than its boot sector says: the missing sectors read as zeros.";
const char* const kLonger =
    "  The file is longer than its boot sector says: the extra bytes are ignored.";

INSTANTIATE_TEST_SUITE_P(
    Sizes, OffSizeTest,
    ::testing::Values(OffSizeCase{"one byte more",
                                  1,
                                  {kLonger, "  Now Extract Files ...", "@OUT/A.TXT", "@OUT/BIG.BIN",
                                   "  Files Extracted successfully!", ""},
                                  0},
                      OffSizeCase{"a sector more",
                                  512,
                                  {kLonger, "  Now Extract Files ...", "@OUT/A.TXT", "@OUT/BIG.BIN",
                                   "  Files Extracted successfully!", ""},
                                  0},
                      OffSizeCase{"empty sectors trimmed",
                                  -1474560 + 700000,
                                  {kShorter, "  Now Extract Files ...", "@OUT/A.TXT",
                                   "@OUT/BIG.BIN", "  Files Extracted successfully!", ""},
                                  0},
                      OffSizeCase{"cut inside a file",
                                  -1474560 + 100000,
                                  {kShorter, "  Now Extract Files ...", "@OUT/A.TXT",
                                   "@OUT/BIG.BIN", "#OUT/BIG.BIN", "  Files Extracted failed!"},
                                  1}),
    CaseName<OffSizeCase>);

// --- metadata -------------------------------------------------------------------

std::string StoredAttributes(const fs::path& path) {
  char value[64];
  const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : "";
}

// A directory gets its write time from the image once its files are in it;
// user.DOSATTRIB holds the whole attribute byte of files and directories.
TEST_F(OutcomeTest, DirectoriesKeepTheirTimeAndEveryEntryItsAttributeByte) {
  WriteFile("content/DOCS/IN.TXT", "in");
  WriteFile("content/RO.TXT", "ro");
  const std::string image = Host("DISK.IMG");
  ASSERT_TRUE(MakeImage(image, "720"));
  ASSERT_TRUE(CopyTreeIntoImage(image, (Dir() / "content").string()));
  fs::remove_all(Dir() / "content");
  ASSERT_TRUE(SetImageAttr(image, "+r", "::RO.TXT"));
  const std::uint32_t docs = FindShortEntry(image, "DOCS       ");
  ASSERT_NE(docs, 0u);
  // 2001-02-03 04:05:06, the packed form.
  PatchImage16(image, docs + 22, (4 << 11) | (5 << 5) | 3);
  PatchImage16(image, docs + 24, ((2001 - 1980) << 9) | (2 << 5) | 3);
  const KestraResult run = RunKestraBinary({"DISK.IMG", "OUT"});
  EXPECT_EQ(run.status, 0) << run.output;
  struct stat st {};
  ASSERT_EQ(stat(Host("OUT/DOCS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 981173106) << "2001-02-03 04:05:06 UTC";
  const std::string probe = Host("probe");
  WriteFile("probe", "");
  if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the temporary directory takes no user xattrs";
  }
  EXPECT_EQ(StoredAttributes(Dir() / "OUT/DOCS"), "0x10");
  EXPECT_EQ(StoredAttributes(Dir() / "OUT/RO.TXT"), "0x21");
  EXPECT_EQ(StoredAttributes(Dir() / "OUT/DOCS/IN.TXT"), "0x20");
}

// --- links deep in the destination -------------------------------------------

// Links planted where the image writes, past the depth at which the shown
// path is cut at 255 bytes: a link to a directory and a link to a file, each
// with a sentinel behind it outside the destination.
TEST_F(OutcomeTest, LinksPastTheShownPathsEndAreReplacedNeverFollowed) {
  const std::string level = "DIRECTORY-OF-LONG-NAME";  // 22 bytes a level
  fs::path inside = "content";
  for (int i = 0; i < 12; ++i) inside /= level;
  WriteFile(inside / "DEEP.TXT", "deep");
  WriteFile(inside / "SUB/IN.TXT", "in");
  const std::string image = Host("DISK.IMG");
  ASSERT_TRUE(MakeImage(image, "720"));
  ASSERT_TRUE(CopyTreeIntoImage(image, (Dir() / "content").string()));
  fs::remove_all(Dir() / "content");

  const fs::path deep = Dir() / "OUT" / fs::path(inside).lexically_relative("content");
  fs::create_directories(deep);
  ASSERT_GT(DosPath(deep).size(), 255u);
  WriteFile("victim.txt", "behind a deep link");
  WriteFile("victim-dir/KEEP", "behind a deep directory link");
  fs::create_symlink(Dir() / "victim.txt", deep / "DEEP.TXT");
  fs::create_directory_symlink(Dir() / "victim-dir", deep / "SUB");
  const TreeSnapshot before = SnapshotTree(Dir());

  const KestraResult run = RunKestraBinary({"DISK.IMG", "OUT"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"OUT/"}), Lines{});
  EXPECT_EQ(ReadFile("victim.txt"), "behind a deep link");
  EXPECT_FALSE(fs::exists(Dir() / "victim-dir/IN.TXT"));
  EXPECT_EQ(ReadFile(deep / "DEEP.TXT"), "deep");
  EXPECT_FALSE(fs::is_symlink(deep / "SUB"));
  EXPECT_EQ(ReadFile(deep / "SUB/IN.TXT"), "in");
}

// --- an image that cannot be read ---------------------------------------------

TEST_F(OutcomeTest, UnreadableImageHasItsOwnLine) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  MakeDisk("DISK.IMG");
  chmod(Host("DISK.IMG").c_str(), 0);
  const KestraResult run = RunKestraBinary({"DISK.IMG", "OUT"});
  chmod(Host("DISK.IMG").c_str(), 0644);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.lines, Lines{"  " + Shown("DISK.IMG") + " can't be opened!"});
  EXPECT_EQ(run.errors, Lines{"kestra: " + Host("DISK.IMG") + ": Permission denied"});
}

}  // namespace

}  // namespace kestra
