// The batch run end to end: the real binary on images built with mtools.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/kestra_script.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Fixture for running the real program in a fresh directory. Its helpers build small disks with
// one README.TXT each and spell out the lines the program should print for them, so a test can
// compare a run's whole output, order included, and then read the files it left.
class BatchRunTest : public TempDirTest {
 protected:
  // A 720 KB image holding README.TXT with the given text.
  void MakeDisk(const fs::path& image, const std::string& text) {
    // The text is staged in a "content" folder because the copy takes a host file. That folder
    // must be gone before the program starts: a test that searches with *.* and /S would otherwise
    // enter it and get an extra line for README.TXT.
    fs::create_directories(Dir() / "content");
    // Lets a caller name an image in a folder not made yet, such as "SUB/DISK.IMG". For an image
    // at the top this is the test's own directory, and nothing changes.
    fs::create_directories((Dir() / image).parent_path());
    WriteFile("content/README.TXT", text);
    ASSERT_TRUE(MakeImage((Dir() / image).string(), "720"));
    ASSERT_TRUE(CopyIntoImage((Dir() / image).string(), (Dir() / "content/README.TXT").string()));
    fs::remove_all(Dir() / "content");
  }

  // The test's directory in the form the program prints paths, so the expected lines can be built
  // by appending a backslash and a name.
  std::string Here() const { return DosPath(Dir()); }

  // The lines of one extracted image holding only README.TXT.
  Lines Extracted(const std::string& image_dir, const std::string& image,
                  const std::string& into) const {
    // The wording, "a uncompress" included, must match the program's output to the letter. The
    // empty string is the blank line that closes a successful extraction; failed images and files
    // of another kind have none.
    return {"  " + image_dir + "\\" + image + " is a uncompress IMG file.",
            "  Now Extract Files ...", "  " + into + "\\README.TXT",
            "  Files Extracted successfully!", ""};
  }
  // The same for an image whose README.TXT differs from the one this run
  // already wrote there: it goes to README~2.TXT, and a line says so.
  Lines ExtractedBeside(const std::string& image_dir, const std::string& image,
                        const std::string& into) const {
    return {"  " + image_dir + "\\" + image + " is a uncompress IMG file.",
            "  Now Extract Files ...",
            "  " + into + "\\README~2.TXT",
            "  Renamed, as this run already wrote " + into + "\\README.TXT",
            "  Files Extracted successfully!",
            ""};
  }
};

// Puts the blocks of several images into one list in the order given, so that comparing it with a
// run's lines also checks the order in which the files were handled.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The pattern applies to directories too. DISKS does not match *.IMG, so B.IMG gets no line.
// OLD.IMG matches and is entered, but holds nothing that matches, which gives the "Wrong
// filename!" line between the two images. The run still ends with 0.
TEST_F(BatchRunTest, SubdirectoriesAreEnteredOnlyWhenTheirNamesMatch) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("A.IMG", "a");
  fs::create_directories(Dir() / "DISKS");
  MakeDisk("DISKS/B.IMG", "b");
  fs::create_directories(Dir() / "OLD.IMG");
  WriteFile("OLD.IMG/notes.txt", "not an image");
  MakeDisk("Z.IMG", "z");

  const KestraResult run = RunKestraBinary({"*.IMG", "OUT", "/S"});
  EXPECT_EQ(run.status, 0);
  const std::string out = Here() + "\\OUT";
  // Z.IMG holds other text than A.IMG under the same file name, so its README.TXT must land beside
  // the first instead of replacing it.
  EXPECT_EQ(run.lines, Join({Extracted(Here(), "A.IMG", out),
                             {"Wrong filename! Check it!"},
                             ExtractedBeside(Here(), "Z.IMG", out)}))
      << run.output;
  EXPECT_EQ(ReadFile("OUT/README.TXT"), "a");
  EXPECT_EQ(ReadFile("OUT/README~2.TXT"), "z");
}

// The directory's name fits the pattern and an image lies inside, yet without /S neither is
// reported, and the run ends as if nothing had matched.
TEST_F(BatchRunTest, WithoutSubdirectorySwitchDirectoriesNeverMatch) {
  SKIP_WITHOUT_MTOOLS();
  fs::create_directories(Dir() / "OLD.IMG");
  MakeDisk("OLD.IMG/C.IMG", "c");
  const KestraResult run = RunKestraBinary({"*.IMG"});
  EXPECT_EQ(run.lines, Lines{"Wrong filename! Check it!"}) << run.output;
}

// The pattern *.* also takes names without a dot, so SUB is entered. Files of other kinds get a
// line of their own here, where *.IMG would pass them over. OUT is made inside the searched
// directory, yet its README.TXT must not show up as one more file tried.
TEST_F(BatchRunTest, EveryFileIsTriedWithStarDotStar) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("SUB/DISK.IMG", "d");
  WriteFile("SUB/notes.txt", "text");
  WriteFile("top.doc", "text");
  const KestraResult run = RunKestraBinary({"*.*", "OUT", "/S"});
  const std::string sub = Here() + "\\SUB";
  EXPECT_EQ(run.lines, Join({Extracted(sub, "DISK.IMG", Here() + "\\OUT"),
                             {"  " + sub + "\\notes.txt is NOT a IMG nor DDI file!",
                              "  " + Here() + "\\top.doc is NOT a IMG nor DDI file!"}}))
      << run.output;
}

// A plain image has nothing to unpack, so /C must leave no DISK.IMA behind, and the output must be
// the same as that of a run without the switch.
TEST_F(BatchRunTest, ConvertSwitchOnAPlainImageExtractsOrListsAsWithout) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("DISK.IMG", "plain");
  const KestraResult extracted = RunKestraBinary({"DISK", "OUT", "/C"});
  EXPECT_EQ(extracted.lines, Extracted(Here(), "DISK.IMG", Here() + "\\OUT")) << extracted.output;
  EXPECT_EQ(ReadFile("OUT/README.TXT"), "plain");
  EXPECT_FALSE(fs::exists(Dir() / "DISK.IMA"));

  const KestraResult listed = RunKestraBinary({"DISK", "/C", "/L"});
  // Three lines are the kind line, the heading and the one file. The check stops the test here, as
  // the next lines index into the list.
  ASSERT_EQ(listed.lines.size(), 3u) << listed.output;
  EXPECT_EQ(listed.lines[1], " Now List Files ...");
  EXPECT_NE(listed.lines[2].find("README.TXT"), std::string::npos);
}

TEST_F(BatchRunTest, PerImageDirectoriesAreSiblingsAndReused) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("DISK1.IMG", "one");
  MakeDisk("DISK2.IMG", "two");
  MakeDisk("DISK.V1.IMG", "v1");
  // The second round finds the directories of the first and must use them again. Its lines are the
  // same, with no "~2" names, because renaming concerns what the same run already wrote, not what
  // an earlier run left.
  for (int run_number = 0; run_number < 2; ++run_number) {
    const KestraResult run = RunKestraBinary({"*.IMG", "OUT", "/D"});
    const std::string out = Here() + "\\OUT";
    // DISK.V1 comes first because '.' sorts before '1'. Its directory also shows that just the
    // last extension is dropped: DISK.V1.IMG gives DISK.V1, not DISK.
    EXPECT_EQ(run.lines, Join({Extracted(Here(), "DISK.V1.IMG", out + "\\DISK.V1"),
                               Extracted(Here(), "DISK1.IMG", out + "\\DISK1"),
                               Extracted(Here(), "DISK2.IMG", out + "\\DISK2")}))
        << "run " << run_number << "\n"
        << run.output;
  }
  EXPECT_EQ(ReadFile("OUT/DISK1/README.TXT"), "one");
  EXPECT_EQ(ReadFile("OUT/DISK2/README.TXT"), "two");
  EXPECT_EQ(ReadFile("OUT/DISK.V1/README.TXT"), "v1");
}

TEST_F(BatchRunTest, FilesThatCannotBeOpenedAreSkippedSilently) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("GOOD.IMG", "good");
  fs::create_symlink("missing-target.img", Dir() / "DANGLING.IMG");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes, so a program that
  // opened it that way would hang here.
  ASSERT_EQ(mkfifo((Dir() / "FIFO.IMG").c_str(), 0600), 0);
  // Root may read a file whatever its permission bits say. LOCKED.IMG would then be extracted and
  // add lines, so it is made just for other users.
  if (geteuid() != 0) {
    MakeDisk("LOCKED.IMG", "locked");
    fs::permissions(Dir() / "LOCKED.IMG", fs::perms::none);
  }
  const KestraResult run = RunKestraBinary({"*.IMG", "OUT"});
  EXPECT_EQ(run.lines, Extracted(Here(), "GOOD.IMG", Here() + "\\OUT")) << run.output;
}

TEST_F(BatchRunTest, PatternWithoutExtensionMatchesAnyCase) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("DISK.IMG", "upper");
  MakeDisk("disk.img", "lower");
  const KestraResult run = RunKestraBinary({"DISK", "/L"});
  // Two images with three lines each: the kind line, the heading and one file. The second image's
  // kind line is therefore at index 3.
  ASSERT_EQ(run.lines.size(), 6u) << run.output;
  EXPECT_EQ(run.lines[0], "  " + Here() + "\\DISK.IMG is a uncompress IMG file.");
  EXPECT_EQ(run.lines[3], "  " + Here() + "\\disk.img is a uncompress IMG file.");
}

TEST_F(BatchRunTest, ImageArgumentNamesADriveOrADirectory) {
  SKIP_WITHOUT_MTOOLS();
  fs::create_directories(Dir() / "IMAGES");
  MakeDisk("IMAGES/ONE.IMG", "one");
  MakeDisk("TOP.IMG", "top");
  WriteFile("IMAGES/other.txt", "not searched");

  // Only drive C: exists; another letter leaves the search in the current directory.
  const KestraResult drive = RunKestraBinary({"A:", "/L"});
  // Three lines mean one image: TOP.IMG is found, while ONE.IMG in the subdirectory is not.
  ASSERT_EQ(drive.lines.size(), 3u) << drive.output;
  EXPECT_EQ(drive.lines[0], "  " + Here() + "\\TOP.IMG is a uncompress IMG file.");

  const std::string images = Here() + "\\IMAGES\\";
  // One directory in three spellings: a DOS path, a relative path with a slash, and an absolute
  // host path. Ending in a separator, each stands for the images inside, and other.txt gets no
  // line. The later rounds find README.TXT already in OUT and still print no renaming line, as
  // another run wrote it.
  for (const std::string& argument :
       {images, std::string("IMAGES/"), Dir().string() + "/IMAGES/"}) {
    const KestraResult run = RunKestraBinary({argument, "OUT"});
    EXPECT_EQ(run.lines, Extracted(Here() + "\\IMAGES", "ONE.IMG", Here() + "\\OUT"))
        << argument << "\n"
        << run.output;
  }
  const KestraResult missing = RunKestraBinary({"NOWHERE\\*.IMG"});
  EXPECT_EQ(missing.lines, Lines{"Wrong filename! Check it!"});
}

TEST_F(BatchRunTest, RelativeDestinationIsCreatedEvenForAListing) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("DISK.IMG", "x");
  RunKestraBinary({"DISK", "OUT", "/L"});
  EXPECT_TRUE(fs::is_directory(Dir() / "OUT"));
  EXPECT_TRUE(fs::is_empty(Dir() / "OUT"));
}

TEST_F(BatchRunTest, DestinationThatCannotBeEnteredFailsEachImage) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("DISK1.IMG", "1");
  MakeDisk("DISK2.IMG", "2");
  WriteFile("OUT", "a file, not a directory");
  // With a file in the place of OUT no destination can be made. Both images must still be tried
  // and fail one by one, and the directories /D asks for must not appear in the current directory
  // instead.
  const KestraResult run = RunKestraBinary({"*.IMG", "OUT", "/D"});
  const Lines failed_one = {"  " + Here() + "\\DISK1.IMG is a uncompress IMG file.",
                            "  Now Extract Files ...", "  Files Extracted failed!"};
  const Lines failed_two = {"  " + Here() + "\\DISK2.IMG is a uncompress IMG file.",
                            "  Now Extract Files ...", "  Files Extracted failed!"};
  EXPECT_EQ(run.lines, Join({failed_one, failed_two})) << run.output;
  EXPECT_FALSE(fs::exists(Dir() / "DISK1"));
  EXPECT_EQ(ReadFile("OUT"), "a file, not a directory");
}

TEST_F(BatchRunTest, ImageRefusedByTheReaderLeavesNoPerImageDirectory) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("BAD.IMG", "bad");
  PatchImage((Dir() / "BAD.IMG").string(), 13, {0});  // zero sectors per cluster
  const KestraResult run = RunKestraBinary({"BAD", "OUT", "/D"});
  // Guards the call to back() below. Just the last line is compared, so the lines before it may
  // change without breaking this test.
  ASSERT_GE(run.lines.size(), 3u) << run.output;
  EXPECT_EQ(run.lines.back(), "  Files Extracted failed!");
  EXPECT_FALSE(fs::exists(Dir() / "OUT/BAD"));
}

TEST_F(BatchRunTest, DeepImageDirectoryKeepsTheWalkInPlace) {
  SKIP_WITHOUT_MTOOLS();
  // Five levels of 60-byte names: the directory's path no longer fits the
  // 255 bytes of a shown path, yet every image in it is handled.
  fs::path deep;
  // Five names of 60 bytes and four separators make 304 bytes, while each single name stays well
  // within what file systems allow.
  for (int level = 0; level < 5; ++level)
    deep /= std::string(59, static_cast<char>('a' + level)) + "D";
  MakeDisk(deep / "FIRST.IMG", "first");
  MakeDisk(deep / "SECOND.IMG", "second");
  WriteFile(deep / "notes.txt", "not an image");
  const KestraResult run = RunKestraBinary({"*.*", "OUT", "/S"});
  int kind_lines = 0;
  for (const std::string& line : run.lines) {
    // The directory is too long to be shown in full, so the lines are compared by their ends
    // alone.
    if (line.ends_with("FIRST.IMG is a uncompress IMG file.") ||
        line.ends_with("SECOND.IMG is a uncompress IMG file.") ||
        line.ends_with("notes.txt is NOT a IMG nor DDI file!")) {
      ++kind_lines;
    }
  }
  EXPECT_EQ(kind_lines, 3) << run.output;
  EXPECT_EQ(ReadFile("OUT/README.TXT"), "first");
  EXPECT_EQ(ReadFile("OUT/README~2.TXT"), "second");
}

// Needs no image, hence no check for mtools. The error line shows that a pattern without an
// extension gets .IMG added, and that standard error names the host path.
TEST_F(BatchRunTest, NothingMatchingFails) {
  const KestraResult run = RunKestraBinary({"NOTHING*"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, Lines{"Wrong filename! Check it!"});
  EXPECT_EQ(run.errors,
            Lines{"kestra: " + (Dir() / "NOTHING*.IMG").string() + ": no file matches"});
}

// Two images of one name with /S and /D: each gets a directory of its own.
TEST_F(BatchRunTest, PerImageDirectoriesOfOneNameAreKeptApart) {
  // Unlike the two rounds of one command above, both images belong to one run, so the second
  // directory becomes X~2. README.TXT keeps its name in both, as the two never meet.
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("a/X.IMG", "from a");
  MakeDisk("b/X.IMG", "from b");
  const KestraResult run = RunKestraBinary({"*.*", "OUT", "/S", "/D"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile("OUT/X/README.TXT"), "from a") << run.output;
  EXPECT_EQ(ReadFile("OUT/X~2/README.TXT"), "from b") << run.output;
}

// The disks' code page comes from the environment; an unknown one ends the
// run before any image is read or any destination made.
TEST_F(BatchRunTest, CodePageFromTheEnvironment) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("A.IMG", "a");
  const KestraResult unknown =
      RunKestraScript({"", "KESTRA_CODEPAGE=NO-SUCH-PAGE \"$@\"", 30}, {"A.IMG", "OUT"});
  EXPECT_EQ(unknown.lines, (Lines{"Unknown code page NO-SUCH-PAGE in KESTRA_CODEPAGE! Check it!"}))
      << unknown.output;
  EXPECT_FALSE(fs::exists(Dir() / "OUT"));
  const KestraResult known =
      RunKestraScript({"", "KESTRA_CODEPAGE=cp850 \"$@\"", 30}, {"A.IMG", "OUT"});
  EXPECT_EQ(known.lines, Extracted(Here(), "A.IMG", Here() + "\\OUT")) << known.output;
}

// /C: a second NAME.IMA of one run with other bytes goes beside the first;
// one with the same bytes leaves the one file.
TEST_F(BatchRunTest, ConvertedImagesOfOneNameAreKeptApart) {
  SKIP_WITHOUT_MTOOLS();
  MakeDisk("plain/X.IMG", "one");
  MakeDisk("plain/Y.IMG", "two");
  const auto packed = [&](const std::string& from, const std::string& to) {
    fs::create_directories((Dir() / to).parent_path());
    ASSERT_TRUE(WriteFileBytes((Dir() / to).string(),
                               EncodeCompressedImg(ReadFileBytes((Dir() / from).string()))));
  };
  // In the order of the search, a.IMG gives X.IMA, b.IMG has other bytes and gives X~2.IMA, and
  // c.IMG repeats the bytes of the first, so there must be no X~3.IMA. The images are packed
  // because /C keeps nothing for a plain one.
  packed("plain/X.IMG", "a.IMG/X.IMG");  // directories the pattern matches
  packed("plain/Y.IMG", "b.IMG/X.IMG");
  packed("plain/X.IMG", "c.IMG/X.IMG");
  fs::remove_all(Dir() / "plain");
  const KestraResult run = RunKestraBinary({"*.IMG", "/S", "/C"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(Dir() / "X.IMA")) << run.output;
  EXPECT_TRUE(fs::exists(Dir() / "X~2.IMA")) << run.output;
  EXPECT_FALSE(fs::exists(Dir() / "X~3.IMA")) << run.output;
  int renamed = 0;
  for (const std::string& line : run.lines) {
    if (line == "  Renamed to X~2.IMA, as this run already wrote X.IMA") ++renamed;
  }
  // Exactly one line: the second image is renamed, and the third, equal to the first, must not be
  // reported as renamed.
  EXPECT_EQ(renamed, 1) << run.output;
}

}  // namespace

}  // namespace kestra
