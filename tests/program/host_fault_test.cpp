// The real binary when the host lets it down: a destination that fills up, a
// destination that cannot be written, a destination that is a file, and
// images whose FAT, directories or files lie past the end of the image file
// (reads there give nothing). Every run must end on its own, report each
// file it could not write whole (on the console and on standard error),
// remove it, end with the failure line and status 1, and change nothing
// outside the destination.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/kestra_script.h"
#include "tests/program/tree_snapshot.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // path in the image -> content

std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + std::size_t{seed} * 7) % 251);
  return bytes;
}

class HostFaultTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }

  // DISK.IMG (720 KB, 1 KB clusters) holding the files, copied in name order.
  void MakeDisk(const Files& files) {
    for (const auto& [path, content] : files) WriteFile(fs::path("content") / path, content);
    ASSERT_TRUE(MakeImage(Image(), "720"));
    ASSERT_TRUE(CopyTreeIntoImage(Image(), (Dir() / "content").string()));
    fs::remove_all(Dir() / "content");
  }

  std::string Image() const { return (Dir() / "DISK.IMG").string(); }
  std::string Out() const { return DosPath(Dir() / "OUT"); }

  // "  C:\...\OUT\A.BIN" as the extraction names a file.
  std::string Shown(const std::string& path) const {
    std::string shown = Out() + "\\" + path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
  }

  // Every file of the image either arrived whole under root, or has the one
  // line that says it could not be written, its standard-error line, and is
  // gone; returns the files reported.
  std::vector<std::string> CheckWholeOrReported(const Files& files, const KestraResult& run,
                                                const fs::path& root) {
    std::vector<std::string> reported;
    for (const auto& [path, content] : files) {
      const bool said =
          std::count(run.lines.begin(), run.lines.end(), "  Can't write file " + Shown(path)) == 1;
      if (said) {
        reported.push_back(path);
        EXPECT_FALSE(fs::exists(root / path)) << path << " was left short";
        const std::string start = "kestra: " + (Dir() / "OUT" / path).string() + ": ";
        EXPECT_EQ(std::count_if(run.errors.begin(), run.errors.end(),
                                [&](const std::string& line) { return line.starts_with(start); }),
                  1)
            << path << "\n"
            << run.output;
      } else {
        EXPECT_EQ(ReadFile(root / path), content) << path << " is neither whole nor reported";
      }
    }
    return reported;
  }

  void ExpectNormalEnd(const KestraResult& run) {
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_GE(run.lines.size(), 2u) << run.output;
    EXPECT_EQ(run.lines[run.lines.size() - 2], "  Files Extracted successfully!") << run.output;
    EXPECT_EQ(run.errors, std::vector<std::string>{});
  }

  void ExpectFailedEnd(const KestraResult& run) {
    EXPECT_EQ(run.status, 1) << run.output;
    ASSERT_GE(run.lines.size(), 1u) << run.output;
    EXPECT_EQ(run.lines.back(), "  Files Extracted failed!") << run.output;
    EXPECT_FALSE(run.errors.empty()) << run.output;
  }
};

// --- a destination that fills up --------------------------------------------

const Files kBigAndSmall = {
    {"A.BIN", Pattern(3000, 1)}, {"B.TXT", Pattern(100, 2)},      {"C.BIN", Pattern(6000, 3)},
    {"D.TXT", Pattern(2048, 4)}, {"SUB/E.BIN", Pattern(5000, 5)}, {"SUB/F.TXT", Pattern(10, 6)},
};

// A file-size limit works everywhere: kestra ignores SIGXFSZ itself, so a
// write past it fails with EFBIG, as on a full disk.
TEST_F(HostFaultTest, FileSizeLimitReportsEachFileNotWrittenWholeAndGoesOn) {
  MakeDisk(kBigAndSmall);
  const KestraResult run =
      RunKestraScript({"", "exec prlimit --fsize=2048 -- \"$@\"", 60}, {"DISK.IMG", "OUT"});
  ExpectFailedEnd(run);
  const std::vector<std::string> reported = CheckWholeOrReported(kBigAndSmall, run, "OUT");
  EXPECT_EQ(reported, (std::vector<std::string>{"A.BIN", "C.BIN", "SUB/E.BIN"})) << run.output;
  EXPECT_EQ(run.errors[0], "kestra: " + (Dir() / "OUT/A.BIN").string() + ": File too large");
}

// The real thing where the machine allows it: a 64 KB tmpfs on the
// destination, in a private mount namespace that disappears with the run.
TEST_F(HostFaultTest, FullFileSystemReportsEachFileNotWrittenWholeAndGoesOn) {
  if (!CanMountPrivately()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  Files files;
  for (unsigned i = 0; i < 8; ++i) files["F" + std::to_string(i) + ".BIN"] = Pattern(20000, i);
  files["Z.TXT"] = "last";
  MakeDisk(files);
  fs::create_directory(Dir() / "OUT");
  fs::create_directory(Dir() / "copy");
  const KestraResult run = RunKestraScript(
      {"unshare -m",
       "mount -t tmpfs -o size=64k tmpfs OUT || exit 99; \"$@\"; s=$?; cp -r OUT/. copy/; exit $s",
       60},
      {"DISK.IMG", "OUT"});
  ExpectFailedEnd(run);
  const std::vector<std::string> reported = CheckWholeOrReported(files, run, "copy");
  EXPECT_FALSE(reported.empty()) << "64 KB took 160 KB?\n" << run.output;
}

// --- a destination that cannot be written -----------------------------------

// Root writes into a directory without write permission, so a read-only bind
// mount stands in for it there; other users get a plain chmod.
TEST_F(HostFaultTest, ReadOnlyDestinationReportsEveryEntryAndChangesNothing) {
  const Files files = {{"A.TXT", "a"}, {"DOCS/B.TXT", "b"}, {"Z.TXT", "z"}};
  MakeDisk(files);
  fs::create_directory(Dir() / "OUT");
  WriteFile("OUT/OLD.TXT", "old");
  ScriptRun how;
  if (getuid() == 0) {
    if (!CanMountPrivately())
      GTEST_SKIP() << "root without mount namespaces: cannot make OUT read-only";
    how = {"unshare -m", "mount --bind OUT OUT && mount -o remount,bind,ro OUT || exit 99; \"$@\"",
           60};
  } else {
    chmod((Dir() / "OUT").c_str(), 0555);
  }
  const TreeSnapshot before = SnapshotTree(Dir());
  const KestraResult run = RunKestraScript(how, {"DISK.IMG", "OUT"});
  chmod((Dir() / "OUT").c_str(), 0755);
  ExpectFailedEnd(run);
  EXPECT_EQ(run.errors.size(), 3u) << run.output;
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "  Can't create file " + Shown("A.TXT")),
            1)
      << run.output;
  EXPECT_EQ(
      std::count(run.lines.begin(), run.lines.end(), "  Can't create directory " + Shown("DOCS")),
      1)
      << run.output;
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "  Can't create file " + Shown("Z.TXT")),
            1)
      << run.output;
  EXPECT_EQ(TreeChanges(before, SnapshotTree(Dir())), std::vector<std::string>{});
}

TEST_F(HostFaultTest, ReadOnlyFileInTheDestinationIsReportedAndTheRunGoesOn) {
  MakeDisk({{"A.TXT", "new a"}, {"B.TXT", "new b"}});
  WriteFile("OUT/A.TXT", "keep me");
  chmod((Dir() / "OUT/A.TXT").c_str(), 0444);
  const KestraResult run = RunKestraBinary({"DISK.IMG", "OUT"});
  ExpectFailedEnd(run);
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "  Can't create file " + Shown("A.TXT")),
            1)
      << run.output;
  EXPECT_EQ(run.errors, std::vector<std::string>{"kestra: " + (Dir() / "OUT/A.TXT").string() +
                                                 ": " + std::strerror(EACCES)});
  EXPECT_EQ(ReadFile("OUT/A.TXT"), "keep me");
  EXPECT_EQ(ReadFile("OUT/B.TXT"), "new b");
}

struct FileInTheWayCase {
  const char* title;
  const char* file;                    // a regular file made before the run
  std::vector<std::string> arguments;  // the image is DISK.IMG
  const char* expected_line;           // one line of the run
  int status;
};

class FileInTheWayTest : public HostFaultTest,
                         public ::testing::WithParamInterface<FileInTheWayCase> {};

// A file where a directory has to go is never deleted, truncated or entered.
TEST_P(FileInTheWayTest, StaysAsItWasAndTheRunEnds) {
  MakeDisk({{"A.TXT", "a"}});
  fs::create_directory(Dir() / "OUT");
  WriteFile(GetParam().file, "a file in the way");
  const TreeSnapshot before = SnapshotTree(Dir());
  const KestraResult run = RunKestraBinary(GetParam().arguments);
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), GetParam().expected_line), 1)
      << run.output;
  EXPECT_EQ(TreeChanges(before, SnapshotTree(Dir())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Destinations, FileInTheWayTest,
                         ::testing::Values(FileInTheWayCase{"destination",
                                                            "DEST",
                                                            {"DISK.IMG", "DEST"},
                                                            "  Files Extracted failed!",
                                                            1},
                                           FileInTheWayCase{"destination for a listing",
                                                            "DEST",
                                                            {"DISK.IMG", "DEST", "/L"},
                                                            " Now List Files ...",
                                                            0},
                                           FileInTheWayCase{"per-image directory",
                                                            "OUT/DISK",
                                                            {"DISK.IMG", "OUT", "/D"},
                                                            "  Files Extracted failed!",
                                                            1}),
                         CaseName<FileInTheWayCase>);

// --- temporary files that cannot be had --------------------------------------

struct TempTroubleCase {
  const char* title;
  const char* setup;  // sh text run in the test's directory before kestra
  const char* tmp;    // TMP, relative to the test's directory
  const char* limit;  // prefix for "$@", such as a file size limit; may be empty
  const char* line;   // what the run says about the compressed image
  int status;
};

class TempTroubleTest : public HostFaultTest,
                        public ::testing::WithParamInterface<TempTroubleCase> {};

// A compressed image whose conversion cannot have the temporary directory TMP
// names (TMPDIR is taken instead), or not all of its file, and then a plain
// image: the run reports the first, goes on with the second and leaves
// nothing behind in any of those places.
TEST_P(TempTroubleTest, ConversionEndsAndNothingIsLeft) {
  MakeDisk({{"A.TXT", "a"}, {"BIG.BIN", Pattern(90000, 3)}});
  ASSERT_TRUE(
      WriteFileBytes((Dir() / "A.IMG").string(), EncodeCompressedImg(ReadFileBytes(Image()))));
  fs::rename(Image(), Dir() / "B.IMG");
  ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir().string()) + " && " + GetParam().setup), 0);
  const TreeSnapshot before = SnapshotTree(Dir());
  const std::string tmp = DosPath(Dir() / GetParam().tmp);
  const KestraResult run = RunKestraScript(
      {"",
       "TMP=" + ShellQuote(tmp) + " TMPDIR=" + ShellQuote((Dir() / "tmpdir").string()) + " " +
           GetParam().limit + " \"$@\"",
       60},
      {"*.IMG", "OUT"});
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), GetParam().line), 1) << run.output;
  EXPECT_EQ(run.errors.empty(), GetParam().status == 0) << run.output;
  // Once from the plain image; also from the converted one where it worked.
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "  " + Shown("A.TXT")),
            GetParam().status == 0 ? 2 : 1)
      << "an image was not extracted\n"
      << run.output;
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"OUT/"}),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Temporary, TempTroubleTest,
    ::testing::Values(TempTroubleCase{"TMP names no directory", "mkdir tmpdir", "missing", "",
                                      "  Decompressed successfully!", 0},
                      TempTroubleCase{"TMP names a file",
                                      "echo not a directory >tmpfile && mkdir tmpdir", "tmpfile",
                                      "", "  Decompressed successfully!", 0},
                      TempTroubleCase{"temporary file over the size limit", "mkdir tmp", "tmp",
                                      "prlimit --fsize=65536 --", "  Decompressed failed!", 1}),
    CaseName<TempTroubleCase>);

// --- images that point past their own end -----------------------------------

struct PastTheEndCase {
  const char* title;
  // Applied to DISK.IMG after it is built: the image keeps a size that its
  // boot sector states, so it is still taken for a plain image.
  void (*damage)(const std::string& image);
  // The line of what is cut ("  Damaged file: "), or none: the extraction
  // then ends normally.
  const char* damage_line;
};

// Cuts the image to its first sectors and makes the boot sector say so.
void KeepSectors(const std::string& image, std::uint16_t sectors) {
  PatchImage16(image, 19, sectors);
  fs::resize_file(image, std::uintmax_t{sectors} * 512);
}

const PastTheEndCase kPastTheEnd[] = {
    {"files past the end",
     [](const std::string& image) {
       KeepSectors(image, 40);  // 13 clusters of data: FILLER ends past them
     },
     "  Damaged file: "},
    {"FAT past the end",
     [](const std::string& image) {
       PatchImage16(image, 14, 2000);  // 2000 reserved sectors: FAT and root beyond
     },
     nullptr},
    {"FAT running off the end",
     [](const std::string& image) {
       PatchImage16(image, 22, 127);  // a FAT of 127 sectors in an image of 100
       KeepSectors(image, 100);
     },
     nullptr},
    {"directory past the end",
     [](const std::string& image) {
       PatchImage16(image, FindShortEntry(image, "DOCS       ") + 26, 3000);
     },
     "  Damaged directory: "},
    {"file chain looping past the end",
     [](const std::string& image) {
       const std::uint32_t entry = FindShortEntry(image, "BIG     BIN");
       PatchImage16(image, entry + 26, 1000);
       PatchImage32(image, entry + 28, 0x7FFFFFFF);
       SetFatEntry(image, 1000, 1001);
       SetFatEntry(image, 1001, 1000);
     },
     "  Damaged file: "},
    {"file starting past the FAT",
     [](const std::string& image) {
       PatchImage16(image, FindShortEntry(image, "BIG     BIN") + 26, 0xFEF);
     },
     "  Damaged file: "},
    {"largest file size on a short chain",
     [](const std::string& image) {
       PatchImage32(image, FindShortEntry(image, "BIG     BIN") + 28, 0x7FFFFFFF);
     },
     "  Damaged file: "},
};

class PastTheEndTest : public HostFaultTest,
                       public ::testing::WithParamInterface<PastTheEndCase> {};

TEST_P(PastTheEndTest, ExtractionAndListingEndNormally) {
  MakeDisk({{"A.TXT", "a"},
            {"BIG.BIN", Pattern(5000, 7)},
            {"DOCS/IN.TXT", "in"},
            {"FILLER.BIN", Pattern(20000, 8)},
            {"Z.TXT", "z"}});
  GetParam().damage(Image());
  WriteFile("SENTINEL", "stays");
  const TreeSnapshot before = SnapshotTree(Dir());
  const ScriptRun quick{"", "\"$@\"", 20};

  const KestraResult extracted = RunKestraScript(quick, {"DISK.IMG", "OUT"});
  const char* damage_line = GetParam().damage_line;
  if (damage_line != nullptr) {
    ExpectFailedEnd(extracted);
    EXPECT_NE(std::find_if(extracted.lines.begin(), extracted.lines.end(),
                           [&](const std::string& line) { return line.starts_with(damage_line); }),
              extracted.lines.end())
        << extracted.output;
  } else {
    ExpectNormalEnd(extracted);
  }
  // A listing reads no file's chain, but every directory's.
  const bool directory_cut =
      damage_line != nullptr && std::string(damage_line) == "  Damaged directory: ";
  const KestraResult listed = RunKestraScript(quick, {"DISK.IMG", "/L"});
  EXPECT_EQ(listed.status, directory_cut ? 1 : 0) << listed.output;
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"OUT/"}),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Images, PastTheEndTest, ::testing::ValuesIn(kPastTheEnd),
                         CaseName<PastTheEndCase>);

}  // namespace

}  // namespace kestra
