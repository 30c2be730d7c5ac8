// The extraction walk on images made by mtools, into a real directory: names,
// contents, times, attributes, the lines and the progress bar on the screen.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "host/codepage.h"
#include "host/file_handles.h"
#include "report/classic_paths.h"
#include "tests/fat/walk_fixture.h"
#include "tests/support/fd_source.h"
#include "write/host_dir.h"
#include "write/tree_writer.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// Adds to the walk fixture a check for the mtools commands and a reading of the progress bar. The
// tests share one path: WriteSource lays out files, BuildImage packs them into an image, the walk
// extracts it, and the checks read box/out and the recorded screen. Changes to the image itself,
// such as attributes or FAT entries, have to come between building and extracting.
class ExtractionTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    // A skip in SetUp keeps the test body from running, so a machine without mtools reports a skip
    // and not a failure to build the image.
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }

  // The rows a progress bar left in the snapshots: its frame starts in column 2.
  std::vector<RowSnapshot> BarSnapshots() {
    std::vector<RowSnapshot> bars;
    for (const RowSnapshot& row : Screen().gray_rows) {
      // Indexes count from 0 and screen columns from 1, so these are columns 2 and 77, the two
      // ends of the frame. A row of fewer than 76 characters would make substr throw.
      const bool bar = row.text.substr(1, 1) == "|" && row.text.substr(76, 1) == "|";
      // A bar redrawn with the same text and background counts once; a change of foreground alone
      // makes no new bar. The comparison is with the last bar kept, so the same picture may come
      // back after a different one.
      const bool repeated =
          !bars.empty() && bars.back().text == row.text && bars.back().background == row.background;
      if (bar && !repeated) bars.push_back(row);
    }
    return bars;
  }
};

bool WriteBitsCleared(const fs::path& path) {
  struct stat info {};
  // A path that stat cannot reach gives false, as a writable file does, so a true result also
  // proves that the file exists.
  return stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

long DosAttrValue(const fs::path& path, bool* supported) {
  const std::string text = DosAttribText(path, supported);
  // The text is read as hexadecimal, with or without a leading 0x. An empty text gives -1, which
  // keeps a missing value apart from an attribute value of 0.
  return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 16);
}

TEST_F(ExtractionTest, LinesAndColoursOfDirectoriesAndFiles) {
  WriteSource("DOCS/A.TXT", "a");
  WriteSource("README.TXT", "readme");
  const std::string image = BuildImage();
  ASSERT_TRUE(SetImageAttr(image, "+h", "::DOCS"));
  EXPECT_TRUE(Extract(image));
  const std::vector<std::string> expected = {
      " +" + DosOut() + "\\DOCS",
      "  " + DosOut() + "\\DOCS\\A.TXT",
      "  " + DosOut() + "\\README.TXT",
  };
  // What a directory holds follows its own line at once, before its neighbours in the parent. The
  // order is part of the check.
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(LineColor(expected[0]), kLightCyan);
  EXPECT_EQ(LineColor(expected[1]), kLightGreen);
  EXPECT_EQ(LineColor(expected[2]), kLightGreen);
}

// The two spellings differ in encoding, and so in length: the three UTF-8 bytes E4 B9 97 are the
// GBK pair 81 5C.
struct NameCase {
  const char* source;  // UTF-8 path given to mtools
  const char* host;    // the program's bytes of the extracted path, "/" between parts
};

// The host path of a path in the program's bytes ("/" never ends a GBK pair).
fs::path HostPath(const std::string& program_path) {
  fs::path path;
  std::size_t start = 0;
  while (start <= program_path.size()) {
    // Without a further "/", find returns npos and min turns it into the size, so start becomes
    // size + 1 and the loop ends. For the 12 bytes of "\x81\x5C/INNER.TXT" start goes 0, 3, 13,
    // and the parts are bytes 0 to 1 and 3 to 11.
    const std::size_t end = std::min(program_path.find('/', start), program_path.size());
    path /= GbkToHost(program_path.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

class ExtractionNameTest : public ExtractionTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExtractionNameTest, NameContentAndTimeArriveOnTheHost) {
  // 1500 is no multiple of 512, so the end of the last cluster must not reach the file. The
  // seconds are even because FAT stores modification times in steps of two seconds.
  const std::string content = PatternBytes(1500, 7);
  WriteSource(GetParam().source, content, "2003-04-05 06:07:08");
  WriteSource("NEXT.TXT", "next");
  EXPECT_TRUE(Extract(BuildImage()));
  const fs::path extracted = Out() / HostPath(GetParam().host);
  ASSERT_TRUE(fs::is_regular_file(extracted)) << extracted;
  EXPECT_TRUE(SameBytes(ReadFile(fs::relative(extracted, Dir())), content));
  EXPECT_EQ(MtimeText(extracted), "2003-04-05 06:07:08");
  EXPECT_EQ(ReadFile("box/out/NEXT.TXT"), "next");
}

// The pair 81 5C ends in the byte of a backslash, once in a file name and once in a directory
// name; a search for separators byte by byte would split it. The accented letter takes two bytes
// in both encodings, but different ones.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractionNameTest,
    ::testing::Values(NameCase{"README.TXT", "README.TXT"},
                      NameCase{"Report 2011.doc", "Report 2011.doc"},
                      NameCase{"a long name with  blanks.text", "a long name with  blanks.text"},
                      NameCase{"\xe4\xb9\x97.txt", "\x81\x5C.txt"},
                      NameCase{"\xe4\xb8\xad\xe6\x96\x87", "\xD6\xD0\xCE\xC4"},
                      NameCase{"Caf\xc3\xa9 Menu.txt", "Caf\xA8\xA6 Menu.txt"},
                      NameCase{"\xe4\xb9\x97/INNER.TXT", "\x81\x5C/INNER.TXT"}));

TEST_F(ExtractionTest, ContentsOfEverySizeAroundTheClusterSize) {
  // A 720 KB disk has clusters of 1024 bytes: 1024 fills one, 1025 needs a second, and 511 to 513
  // lie around the sector size. Size 0 has no content to copy, and 70000 needs 69 clusters and
  // does not fit in 16 bits.
  const std::vector<std::size_t> sizes = {0, 1, 511, 512, 513, 1024, 1025, 5000, 70000};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    WriteSource("F" + std::to_string(i) + ".BIN", PatternBytes(sizes[i], static_cast<unsigned>(i)));
  }
  EXPECT_TRUE(Extract(BuildImage("720")));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(SameBytes(ReadFile("box/out/F" + std::to_string(i) + ".BIN"),
                          PatternBytes(sizes[i], static_cast<unsigned>(i))))
        << "size " << sizes[i];
  }
}

TEST_F(ExtractionTest, AttributesAfterContentAndTimes) {
  WriteSource("RO.TXT", "read only", "2010-01-02 03:04:06");
  WriteSource("HID.TXT", "hidden");
  WriteSource("SYS.TXT", "system");
  // With no content to write, this file checks that the time and the read-only mark are set even
  // when there is nothing to copy.
  WriteSource("EMPTY.TXT", "", "1999-12-31 23:59:58");
  WriteSource("HDIR/IN.TXT", "in");
  const std::string image = BuildImage();
  ASSERT_TRUE(SetImageAttr(image, "+r", "::RO.TXT"));
  ASSERT_TRUE(SetImageAttr(image, "+r", "::EMPTY.TXT"));
  ASSERT_TRUE(SetImageAttr(image, "+h", "::HID.TXT"));
  ASSERT_TRUE(SetImageAttr(image, "+s", "::SYS.TXT"));
  ASSERT_TRUE(SetImageAttr(image, "+h", "::HDIR"));
  EXPECT_TRUE(Extract(image));

  EXPECT_EQ(ReadFile("box/out/RO.TXT"), "read only");
  EXPECT_TRUE(WriteBitsCleared(Out() / "RO.TXT"));
  EXPECT_EQ(MtimeText(Out() / "RO.TXT"), "2010-01-02 03:04:06");
  EXPECT_EQ(fs::file_size(Out() / "EMPTY.TXT"), 0u);
  EXPECT_TRUE(WriteBitsCleared(Out() / "EMPTY.TXT"));
  EXPECT_EQ(MtimeText(Out() / "EMPTY.TXT"), "1999-12-31 23:59:58");
  // Hidden has no counterpart among the Unix mode bits, so the file stays writable.
  EXPECT_FALSE(WriteBitsCleared(Out() / "HID.TXT"));

  bool supported = true;
  const long hidden = DosAttrValue(Out() / "HID.TXT", &supported);
  // The mode and time checks stand above this skip, so they also run on a file system that cannot
  // hold the DOS attributes.
  if (!supported) GTEST_SKIP() << "the temporary file system keeps no user attributes";
  // Hidden is 0x02, system 0x04 and archive 0x20. The files carry the archive bit too, which gives
  // 0x22 here and 0x24 below.
  EXPECT_EQ(hidden, 0x22);
  EXPECT_EQ(DosAttrValue(Out() / "SYS.TXT", &supported), 0x24);
  EXPECT_NE(DosAttrValue(Out() / "HDIR", &supported) & 0x02, 0) << "hidden directory";
  EXPECT_EQ(ReadFile("box/out/HDIR/IN.TXT"), "in");
}

TEST_F(ExtractionTest, BarOfAThousandBytesOnHalfKilobyteClusters) {
  WriteSource("K.BIN", PatternBytes(1000, 3));
  EXPECT_TRUE(Extract(BuildImage()));
  const std::vector<RowSnapshot> bars = BarSnapshots();
  // 1000 bytes take two clusters of 512. After the first, 512 of 1000 bytes are done, 51.2 percent
  // and shown as 51; the second completes the bar.
  ASSERT_EQ(bars.size(), 3u) << "frame, one step, full bar";
  // After the first step of 512 bytes: a fill of 38, its end under "51%".
  const RowSnapshot& step = bars[1];
  EXPECT_EQ(step.text.substr(37, 3), "51%");
  // The frame holds 74 columns, 3 to 76, and 74 * 512 / 1000 is 37.9, hence the fill of 38,
  // columns 3 to 40. Its last three carry the label in colours of their own, so green is checked
  // up to column 37.
  for (std::size_t column = 3; column <= 37; ++column) {
    EXPECT_EQ(step.text[column - 1], ' ') << column;
    EXPECT_EQ(step.background[column - 1], kGreen) << column;
  }
  for (std::size_t column = 38; column <= 40; ++column) {
    EXPECT_EQ(step.foreground[column - 1], kLightMagenta) << column;
    EXPECT_EQ(step.background[column - 1], kBlack) << column;
  }
  EXPECT_EQ(step.text.substr(40, 36), std::string(36, '-'));
  EXPECT_EQ(bars[2].text.substr(37, 4), "100%");
  // Index 41 is column 42, just right of the four characters of "100%". One step earlier it still
  // held a dash.
  EXPECT_EQ(bars[2].background[41], kGreen);
  // The bar stood under the name line and is gone: nothing but the name line.
  EXPECT_EQ(Lines(), std::vector<std::string>{"  " + DosOut() + "\\K.BIN"});
  EXPECT_TRUE(SameBytes(ReadFile("box/out/K.BIN"), PatternBytes(1000, 3)));
}

TEST_F(ExtractionTest, OneClusterFileGoesStraightToTheFullBar) {
  WriteSource("ONE.BIN", PatternBytes(512, 4));
  WriteSource("ZERO.BIN", "");
  EXPECT_TRUE(Extract(BuildImage()));
  const std::vector<RowSnapshot> bars = BarSnapshots();
  ASSERT_EQ(bars.size(), 3u) << "ONE: frame and full bar; ZERO: frame only";
  EXPECT_EQ(bars[1].text.substr(37, 4), "100%");
  // The empty frame of ZERO differs from the full bar of ONE before it, so BarSnapshots does not
  // drop it as a repeat.
  EXPECT_EQ(bars[2].text.substr(1, 76), "|" + std::string(74, '-') + "|");
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(ExtractionTest, BadClusterMarkEndsTheFileAfterTheClusterRead) {
  const std::string content = PatternBytes(1000, 5);
  WriteSource("BAD.BIN", content);
  const std::string image = BuildImage();
  // The entry of the first cluster, which led to the second, becomes the bad cluster mark. The
  // first cluster is still copied, so 512 of the 1000 bytes arrive and the extraction still
  // succeeds. The name is given in its directory form: eight and three characters, padded with
  // blanks, without a dot.
  SetFatEntry(image, EntryCluster(image, FindShortEntry(image, "BAD     BIN")), 0xFF7);
  EXPECT_TRUE(Extract(image));
  EXPECT_TRUE(SameBytes(ReadFile("box/out/BAD.BIN"), content.substr(0, 512)));
}

TEST_F(ExtractionTest, ExistingFileIsOverwrittenAndDirectoryMergedInto) {
  WriteSource("README.TXT", "new");
  WriteSource("DOCS/A.TXT", "a");
  // Longer than "new", so a tail left by a missing truncation would show in the content.
  WriteFile("box/out/README.TXT", "an older and longer content");
  // The lower-case name checks that an existing directory is matched without regard to case;
  // otherwise a case-sensitive host would get a second one, DOCS, beside it.
  WriteFile("box/out/docs/OLD.TXT", "old");
  EXPECT_TRUE(Extract(BuildImage()));
  // Below the merged directory, paths show the host's spelling of it.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{" +" + DosOut() + "\\DOCS", "  " + DosOut() + "\\docs\\A.TXT",
                                      "  " + DosOut() + "\\README.TXT"}));
  EXPECT_EQ(ReadFile("box/out/README.TXT"), "new");
  EXPECT_EQ(ReadFile("box/out/docs/OLD.TXT"), "old");
  EXPECT_EQ(ReadFile("box/out/docs/A.TXT"), "a");
}

// The classic run reports the destination as the host names it: a link in
// the path the user gave is resolved, as the current directory always was.
TEST_F(ExtractionTest, DestinationNamedThroughALinkIsReportedResolved) {
  WriteSource("A.TXT", "a");
  const std::string image = BuildImage();
  fs::create_directory_symlink(Out(), Dir() / "link");
  // This test opens the destination itself and calls ExtractImage directly, because it needs a
  // path that runs through the link and a log of events in place of screen lines.
  Result<HostDir> destination = HostDir::OpenHostPath((Dir() / "link").string());
  ASSERT_TRUE(destination);
  const Result<FileHandle> handle = OpenFileAt(AT_FDCWD, image);
  ASSERT_TRUE(handle);
  FdSource source(*handle);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  ASSERT_TRUE(params);
  RecordingEvents events;
  const std::string given = (Dir() / "link").string();
  EXPECT_TRUE(
      ExtractImage(source, *params, NameRules{}, *destination, given, written, events).layout_ok);
  (void)CloseHandle(*handle);
  const std::string resolved = fs::canonical(Out()).string();
  EXPECT_EQ(events.log,
            (std::vector<std::string>{"file A.TXT at " + resolved + "/A.TXT", "finished A.TXT"}));
  EXPECT_EQ(ReadFile("box/out/A.TXT"), "a");
}

TEST_F(ExtractionTest, ReadOnlyFileInTheDestinationIsReportedAndKept) {
  WriteSource("README.TXT", "new");
  WriteSource("Z.TXT", "z");
  WriteFile("box/out/README.TXT", "keep me");
  chmod((Out() / "README.TXT").c_str(), 0444);
  EXPECT_TRUE(Extract(BuildImage()));
  const std::string line = "  Can't create file " + DosOut() + "\\README.TXT";
  // The failure line takes the place of the name line here, while a failed write leaves the name
  // line standing above it.
  EXPECT_EQ(Lines(), (std::vector<std::string>{line, "  " + DosOut() + "\\Z.TXT"}));
  EXPECT_EQ(LineColor(line), kLightRed);
  EXPECT_EQ(ReadFile("box/out/README.TXT"), "keep me");
  EXPECT_EQ(ReadFile("box/out/Z.TXT"), "z");
}

// A create can fail on a file that could be deleted: a program that is
// running cannot be opened for writing. The clean-up must leave it alone.
TEST_F(ExtractionTest, FailedCreateNeverDeletesAFileThatWasThere) {
  WriteSource("BUSY", "image content");
  const std::string image = BuildImage();
  const fs::path busy = Out() / "BUSY";
  fs::copy_file("/bin/sleep", busy);
  chmod(busy.c_str(), 0755);
  pid_t child = 0;
  char arg0[] = "BUSY";
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&child, busy.c_str(), nullptr, nullptr, argv, environ), 0);
  // Gives the child time to be running the copy before the probe asks whether the kernel refuses
  // to open it for writing.
  usleep(200000);
  const int probe = open(busy.c_str(), O_WRONLY);
  if (probe >= 0) {
    close(probe);
    // GTEST_SKIP leaves the function, so the child has to be stopped and waited for first.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    GTEST_SKIP() << "this kernel lets a running program be opened for writing";
  }
  // EXPECT and not ASSERT: a failure here must still reach the kill below, or the child would
  // sleep on.
  EXPECT_TRUE(Extract(image));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"  Can't create file " + DosOut() + "\\BUSY"});
  ASSERT_TRUE(fs::exists(busy)) << "the clean-up deleted a file it had not created";
  // The same size as the original shows that the file was not cut to nothing either.
  EXPECT_EQ(fs::file_size(busy), fs::file_size("/bin/sleep"));
}

// A full disk, without touching the machine's mounts: a file size limit makes
// the second write of the copy fail.
TEST_F(ExtractionTest, ShortWriteIsReportedAndTheWalkGoesOn) {
  WriteSource("BIG.BIN", PatternBytes(1000, 6));
  WriteSource("SMALL.TXT", "small");
  // The image has to be built before the limit is set, since it is far larger than 600 bytes.
  const std::string image = BuildImage();
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limit = saved;
  // The first cluster ends at byte 512 and fits; the second would end at 1000 and does not.
  // Lowering only the soft limit lets the test raise it again without special rights.
  limit.rlim_cur = 600;
  // By default SIGXFSZ ends the process. With the signal ignored, the write reports the error to
  // its caller.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The result is kept and checked after the limit is lifted, because a failure message written to
  // a log file would fall under the limit too.
  const bool extracted = Extract(image);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_TRUE(extracted);
  const std::string failure = "  Can't write file " + DosOut() + "\\BIG.BIN";
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  " + DosOut() + "\\BIG.BIN", failure,
                                               "  " + DosOut() + "\\SMALL.TXT"}));
  EXPECT_EQ(LineColor(failure), kLightRed);
  EXPECT_EQ(ReadFile("box/out/SMALL.TXT"), "small");
}

TEST_F(ExtractionTest, DirectoryThatCannotBeCreatedIsSkippedAndTheWalkStaysPut) {
  WriteSource("DOCS/A.TXT", "a");
  WriteSource("DOCS/SUB/B.TXT", "b");
  WriteSource("Z.TXT", "z");
  WriteFile("box/out/DOCS", "a file where the directory would go");
  EXPECT_TRUE(Extract(BuildImage()));
  const std::string failure = "  Can't create directory " + DosOut() + "\\DOCS";
  EXPECT_EQ(Lines(), (std::vector<std::string>{" +" + DosOut() + "\\DOCS", failure,
                                               "  " + DosOut() + "\\Z.TXT"}));
  EXPECT_EQ(LineColor(failure), kLightRed);
  // If the walk entered DOCS without having created it, its contents would land in the parent
  // directory.
  EXPECT_FALSE(fs::exists(Out() / "A.TXT"));
  EXPECT_FALSE(fs::exists(Out() / "SUB"));
  EXPECT_EQ(ReadFile("box/out/Z.TXT"), "z");
}

std::string AtimeText(const fs::path& path) {
  struct stat info {};
  // A failed stat gives a text that matches no date, so the comparison fails with a readable
  // message.
  if (stat(path.c_str(), &info) != 0) return "missing";
  std::tm parts{};
  gmtime_r(&info.st_atime, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The last-access date comes over as the access time, at midnight.
TEST_F(ExtractionTest, AccessDateIsCarriedOver) {
  WriteSource("SEEN.TXT", "seen");
  const std::string image = BuildImage();
  // The last-access date lies 18 bytes into a directory entry. 0x30A6 packs 24 years after 1980 in
  // the top seven bits, month 5 in the next four and day 6 in the last five.
  PatchImage16(image, FindShortEntry(image, "SEEN    TXT") + 18, 0x30A6);  // 2004-05-06
  EXPECT_TRUE(Extract(image));
  // The content is not read back in this test, since reading a file can itself move its access
  // time.
  EXPECT_EQ(AtimeText(Out() / "SEEN.TXT"), "2004-05-06 00:00:00");
  EXPECT_EQ(MtimeText(Out() / "SEEN.TXT"), "2011-11-17 10:05:30");
}

TEST_F(ExtractionTest, LabelAndDeletedFilesAreNotCreated) {
  WriteSource("GONE.TXT", "gone");
  WriteSource("KEPT.TXT", "kept");
  const std::string image = BuildImage();
  ASSERT_TRUE(LabelImage(image, "FLOPPY"));
  ASSERT_TRUE(DeleteFromImage(image, "::GONE.TXT"));
  EXPECT_TRUE(Extract(image));
  std::vector<std::string> names;
  // A directory iterator gives no fixed order; no sorting is needed because a single name is
  // expected.
  for (const auto& entry : fs::directory_iterator(Out())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"KEPT.TXT"});
}

// The shown path is cut at 255 bytes; the file must still be made where it
// belongs, by its own name inside its own directory.
TEST_F(ExtractionTest, DeepPathStillCreatesTheRightFile) {
  const std::string a(70, 'a');
  const std::string b(70, 'b');
  const std::string c(70, 'c');
  const std::string d(70, 'd');
  const std::string relative = a + "/" + b + "/" + c + "/" + d + "/deep file.txt";
  WriteSource(relative, "deep content");
  // Wide enough for the two leading blanks and the 255 bytes of path on one row.
  UseScreen(400, 25);
  EXPECT_TRUE(Extract(BuildImage()));
  EXPECT_EQ(ReadFile("box/out/" + relative), "deep content");
  const std::string shown =
      DosOut() + "\\" + a + "\\" + b + "\\" + c + "\\" + d + "\\deep file.txt";
  ASSERT_FALSE(Lines().empty());
  // The cut counts the path alone, without the two blanks before it.
  EXPECT_EQ(Lines().back(), "  " + shown.substr(0, 255));
}

}  // namespace

}  // namespace kestra
