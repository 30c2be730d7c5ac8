// The entry in-process: banner, help, the argument rules and the checks of
// destination and image directory, read off the in-memory screen and the run
// settings.
#include "cli/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/program/kestra_run.h"
#include "tests/support/image_builder.h"
#include "tests/support/memory_screen.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// Help text as Run returns it, between the banner and the contact line. Its nine lines fix the
// rows that NoArgumentsShowsTheHelp checks: four banner rows, help on rows 5 to 13, contact line
// on row 14.
const std::vector<std::string> kHelp = {
    "Usage: KESTRA filename[.IMG] [path] [/S] [/L] [/D] [/H|/?]",
    " -or-  KESTRA filename[.IMG] /C",
    "  filename: IMG file name, you can use wildcards.",
    "      path: Extract files to this path. default path is current path.",
    "        /S: Search sub directory.",
    "        /L: List files instead Extract files.",
    "        /D: the Directory extracted files to is named by the IMG filename.",
    "        /C: Convert compressed IMG and DDI to uncompressed IMG file.",
    "  /H or /?: Show this Help.",
};

// Runs the entry inside the test process against a screen held in memory. A test calls Run,
// compares the returned lines, and then looks at screen_ for colours, at failures_ for reported
// problems, or at the disk for what was made.
class EntryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    InstallConsole(&screen_);
  }

  // Runs the entry; returns the lines after the banner, without the contact line.
  // The run must end with expected_status; its failures are in failures_.
  std::vector<std::string> Run(const std::vector<std::string>& arguments,
                               int expected_status = kExitSuccess) {
    std::vector<ShortString> args(arguments.begin(), arguments.end());
    // Without this a second Run in the same test would still see the failures of the first.
    failures_.clear();
    EXPECT_EQ(RunKestra(args, &failures_), expected_status);
    // Dir() is also the current directory, which is why relative arguments such as OUT are checked
    // below Dir().
    EXPECT_EQ(fs::current_path(), Dir()) << "the start directory was not restored";
    std::vector<std::string> lines = screen_.AllLines();
    EXPECT_GE(lines.size(), 5u);
    // EXPECT_GE records a failure but goes on, and with fewer than five lines the range below
    // would run backwards. An ASSERT cannot stand here, since it needs a function that returns
    // nothing.
    if (lines.size() < 5) return {};
    EXPECT_EQ(lines.back(), ContactLine().str());
    // Drops four banner rows and the contact line: a help screen of 14 lines gives 9, and exactly
    // 5 lines give an empty result.
    return {lines.begin() + 4, lines.end() - 1};
  }

  MemoryScreen screen_;
  std::vector<FailureReport> failures_;
};

// String indexes count from 0 and screen columns from 1, so index 76 is column 77, the last one of
// these lines.
TEST_F(EntryTest, BannerLinesHaveTheirColumns) {
  for (const ShortString& line :
       {BannerTitleLine(), BannerAttributionLine(), BannerVersionLine(), ContactLine()}) {
    EXPECT_EQ(line.size(), 77u) << line;
  }
  // 35 blanks and the six letters of the name make 41 characters, so the name starts in column 36,
  // where NoArgumentsShowsTheHelp looks for its K.
  EXPECT_EQ(BannerTitleLine().view().substr(0, 41), std::string(35, ' ') + "KESTRA");
  const std::string attribution = BannerAttributionLine().str();
  EXPECT_EQ(attribution.find_first_not_of(' '), 27u);
  EXPECT_NE(attribution.find("2026"), std::string::npos);
  EXPECT_NE(attribution.find("kestra developers"), std::string::npos);
  const std::string version = BannerVersionLine().str();
  EXPECT_EQ(version.substr(0, 12), "Kestra v1.82");
  // 12 characters of name and version and 15 blanks put the middle part at index 27, the same
  // place where the attribution text starts.
  EXPECT_EQ(version.substr(12, 15), std::string(15, ' '));
  EXPECT_NE(version[27], ' ');
  EXPECT_NE(version[65], ' ');
  EXPECT_NE(version.substr(65).find("2026"), std::string::npos);
  EXPECT_NE(ContactLine()[76], ' ');
}

TEST_F(EntryTest, NoArgumentsShowsTheHelp) {
  EXPECT_EQ(Run({}), kHelp);
  EXPECT_EQ(screen_.RowText(1), "");
  // At takes the column first and then the row, both from 1: the title is on row 2, below the
  // blank row 1.
  EXPECT_EQ(screen_.At(36, 2).character, 'K');
  EXPECT_EQ(screen_.At(36, 2).foreground, kLightGreen);
  EXPECT_EQ(screen_.At(1, 5).foreground, kYellow);
  // The end of the contact line: column 77 on row 14, right after the nine help lines.
  EXPECT_EQ(screen_.At(77, 14).foreground, kLightGray);
}

TEST_F(EntryTest, HelpRequests) {
  for (const char* request : {"/h", "/H", "/?", ""}) {
    screen_.ClearScreen();
    EXPECT_EQ(Run({request}), kHelp) << request;
  }
}

// A one-file image DISK.IMG in the test directory, or "" with the reason the
// test is skipped.
std::string MakeDiskImage(const fs::path& dir) {
  // The reason goes back as text because GTEST_SKIP would return only from this helper; the test
  // itself has to skip.
  if (std::string missing = MissingMtool(); !missing.empty()) return missing;
  const std::string image = (dir / "DISK.IMG").string();
  std::ofstream((dir / "README.TXT").string()) << "hello\n";
  if (!MakeImage(image, "1440") || !CopyIntoImage(image, (dir / "README.TXT").string())) {
    return "cannot make the image";
  }
  fs::remove(dir / "README.TXT");
  return "";
}

// The same destination serves both runs. The listing creates OUT but leaves it empty, so the
// README.TXT found there later can only come from the extraction. The image is named once as
// "disk" and once as "DISK", without its extension, and found both times.
TEST_F(EntryTest, SwitchTextAndDestinationReachTheRun) {
  if (const std::string skip = MakeDiskImage(Dir()); !skip.empty()) GTEST_SKIP() << skip;
  const std::vector<std::string> listed = Run({"disk", "OUT", "/s", "/l"});
  ASSERT_GE(listed.size(), 3u);
  EXPECT_EQ(listed[1], " Now List Files ...");
  EXPECT_TRUE(fs::is_directory(Dir() / "OUT"));
  EXPECT_TRUE(fs::is_empty(Dir() / "OUT"));

  screen_.ClearScreen();
  const std::vector<std::string> extracted = Run({"DISK", "OUT"});
  ASSERT_GE(extracted.size(), 3u);
  EXPECT_EQ(extracted[1], "  Now Extract Files ...");
  EXPECT_NE(
      std::find(extracted.begin(), extracted.end(), "  " + DosPath(Dir() / "OUT" / "README.TXT")),
      extracted.end());
  EXPECT_TRUE(fs::is_regular_file(Dir() / "OUT" / "README.TXT"));
}

// A path where the switches stand: one yellow line right after the banner,
// and the run goes on as the switch text says (here /D of "/tmp/dout").
TEST_F(EntryTest, PathReadAsSwitchesGetsTheHintLine) {
  // No image matches NONE, which ends in kExitFailure. Arguments refused before the search, such
  // as an empty name or a bad destination, end in kExitUsage with the same kind of message.
  const std::vector<std::string> lines = Run({"NONE", "/tmp/dout"}, kExitFailure);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\"/tmp/dout\" was read as switches; a Linux path goes after -o PATH.");
  EXPECT_EQ(screen_.At(1, 5).foreground, kYellow);
  EXPECT_EQ(lines[1], "Wrong filename! Check it!");
  screen_.ClearScreen();
  // Text made of plain switches earns no hint, so the error is the only line left.
  EXPECT_EQ(Run({"NONE", "/S/L"}, kExitFailure),
            std::vector<std::string>{"Wrong filename! Check it!"});
}

TEST_F(EntryTest, EmptyQuotedImageNameEndsAtOnce) {
  EXPECT_EQ(Run({"\"\"", "OUT"}, kExitUsage),
            std::vector<std::string>{"Wrong filename! Check it!"});
  EXPECT_EQ(failures_, (std::vector<FailureReport>{{"", "empty image name"}}));
  // The empty name is refused before the destination is handled, unlike in
  // RelativeDestinationIsCreatedOneLevelDeep, where OUT is made although no image is found.
  EXPECT_FALSE(fs::exists(Dir() / "OUT"));
  EXPECT_EQ(screen_.At(1, 5).foreground, kLightRed);
}

TEST_F(EntryTest, RelativeDestinationIsCreatedOneLevelDeep) {
  Run({"NONE", "OUT", "/L"}, kExitFailure);
  EXPECT_TRUE(fs::is_directory(Dir() / "OUT"));
  // NEW does not exist, so two levels would have to be made. The run refuses that and must not
  // leave NEW behind.
  EXPECT_EQ(Run({"NONE", "NEW\\SUB"}, kExitUsage),
            std::vector<std::string>{"Wrong Path! Check it!"});
  EXPECT_FALSE(fs::exists(Dir() / "NEW"));
}

TEST_F(EntryTest, DestinationOnAMissingDriveIsAWrongPath) {
  EXPECT_EQ(Run({"NONE", "X:\\OUT"}, kExitUsage),
            std::vector<std::string>{"Wrong Path! Check it!"});
}

TEST_F(EntryTest, MissingImageDirectoryIsAWrongFilename) {
  // A missing directory is a usage error, whereas a missing image in a directory that exists gives
  // the same text with kExitFailure.
  EXPECT_EQ(Run({"NOWHERE\\DISK.IMG"}, kExitUsage),
            std::vector<std::string>{"Wrong filename! Check it!"});
}

// The image directory is searched where it is; the run never moves the
// process's directory (Run checks that it is where it was).
TEST_F(EntryTest, ImagesAreFoundInTheImageDirectoryAndShownWithTheirDrive) {
  fs::create_directories(Dir() / "IMAGES");
  if (const std::string skip = MakeDiskImage(Dir() / "IMAGES"); !skip.empty()) GTEST_SKIP() << skip;
  // Three ways to the same image: a full path with no file name, a relative one with a slash,
  // small letters and a wildcard, and one behind a drive letter. Each must be shown as the same
  // full DOS path. X: is accepted here, though as the drive of a destination it is a wrong path.
  for (const std::string& image : {DosPath(Dir() / "IMAGES") + "\\", std::string("images/d*"),
                                   std::string("x:images\\DISK.IMG")}) {
    screen_.ClearScreen();
    const std::vector<std::string> lines = Run({image, "OUT", "/L"});
    ASSERT_FALSE(lines.empty()) << image;
    EXPECT_EQ(lines[0],
              "  " + DosPath(Dir() / "IMAGES" / "DISK.IMG") + " is a uncompress IMG file.")
        << image;
  }
}

}  // namespace

}  // namespace kestra
