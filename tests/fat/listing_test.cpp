// The listing walk on images made by mtools: lines to the column, colours,
// pre-order, what is left out, the pager and the cut of long paths.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/stream_console.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "host/file_handles.h"
#include "tests/fat/walk_fixture.h"

namespace kestra {

namespace {

// 2011-11-17 10:05:30 as a packed DOS stamp.
constexpr std::uint32_t kStamp = (0x3F71u << 16) | 0x50AFu;

// Fixture for the tests in which mtools builds or changes the image. The base SetUp runs first; if
// a tool is missing, the skip keeps the test body from running.
class ListingTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }
};

// The size ends in column 19 and the path starts in column 46. WriteSource is given no time here,
// so the expected stamp is its default.
TEST_F(ListingTest, ArchiveFileLineToTheColumnInLightGreen) {
  WriteSource("README.TXT", std::string(1234, 'r'));
  List(BuildImage());
  const std::string line = "      A        1234    11-17-2011 10:05:30   README.TXT";
  EXPECT_EQ(Lines(), std::vector<std::string>{line});
  EXPECT_EQ(LineColor(line), kLightGreen);
}

TEST_F(ListingTest, DirectoryComesBeforeItsEntriesWithPathsFromTheRoot) {
  WriteSource("DOCS/A.TXT", "");
  WriteSource("DOCS/B.TXT", "bb");
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  // Clearing the archive bit leaves the four letter columns of DOCS blank.
  ASSERT_TRUE(SetImageAttr(image, "-a", "::DOCS"));
  ASSERT_TRUE(SetImageAttr(image, "+h", "::DOCS/A.TXT"));
  // Byte 22 of a directory entry holds the time word and byte 24 the date word, so one 32-bit
  // write sets both.
  PatchImage32(image, FindShortEntry(image, "DOCS       ") + 22, kStamp);
  // A zero stamp is printed field by field as it stands: month 00, day 00 and the base year 1980.
  PatchImage32(image, FindShortEntry(image, "A       TXT") + 22, 0);
  List(image);
  const std::vector<std::string> expected = {
      "              <DIR>    11-17-2011 10:05:30   DOCS",
      "      A H         0    00-00-1980 00:00:00   DOCS\\A.TXT",
      "      A           2    11-17-2011 10:05:30   DOCS\\B.TXT",
      "      A           1    11-17-2011 10:05:30   Z.TXT",
  };
  EXPECT_EQ(Lines(), expected);
  // A.TXT still has its archive bit, so this also shows that hidden outranks archive.
  EXPECT_EQ(LineColor(expected[1]), kLightCyan);
  EXPECT_EQ(LineColor(expected[2]), kLightGreen);
}

struct AttributeCase {
  const char* flags;    // for mattrib, blank-separated
  // Each letter has its own place in the order A, R, H, S, and an unset bit leaves a blank:
  // read-only plus system gives "AR S".
  const char* letters;  // columns 7-10
  int color;
};

class ListingAttributeTest : public ListingTest,
                             public ::testing::WithParamInterface<AttributeCase> {};

// The cases rank the bits: system gives red over hidden and read-only, hidden gives cyan over
// read-only, and read-only gives yellow over archive.
TEST_P(ListingAttributeTest, LettersAndTheColourOfTheStrongestBit) {
  WriteSource("F.TXT", "12345");
  const std::string image = BuildImage();
  std::string flags = GetParam().flags;
  for (std::size_t start = 0; start < flags.size();) {
    // At the last flag find returns npos, which min turns into the length. For "+r +h" the pieces
    // are 0-2 and 3-5; start then becomes 6, past the length 5, and the loop ends.
    const std::size_t end = std::min(flags.find(' ', start), flags.size());
    ASSERT_TRUE(SetImageAttr(image, flags.substr(start, end - start), "::F.TXT"));
    start = end + 1;
  }
  List(image);
  const std::string line =
      std::string("      ") + GetParam().letters + "        5    11-17-2011 10:05:30   F.TXT";
  EXPECT_EQ(Lines(), std::vector<std::string>{line});
  EXPECT_EQ(LineColor(line), GetParam().color);
}

// The file starts with its archive bit set, so A shows in each case but the first. Without any
// letter the line stays light green.
INSTANTIATE_TEST_SUITE_P(Attributes, ListingAttributeTest,
                         ::testing::Values(AttributeCase{"-a", "    ", kLightGreen},
                                           AttributeCase{"+r", "AR  ", kYellow},
                                           AttributeCase{"+r +h", "ARH ", kLightCyan},
                                           AttributeCase{"+r +s", "AR S", kLightRed},
                                           AttributeCase{"+h +s", "A HS", kLightRed}));

TEST_F(ListingTest, LabelDeletedFilesAndDotEntriesGiveNoLine) {
  WriteSource("GONE.TXT", "deleted");
  WriteSource("KEPT.TXT", "kept");
  const std::string image = BuildImage();
  ASSERT_TRUE(LabelImage(image, "FLOPPY"));
  // A new directory holds just its "." and ".." entries, so a walk that went wrong on them would
  // add lines below EMPTY.
  ASSERT_TRUE(MakeImageDir(image, "::EMPTY"));
  // The deletion comes after EMPTY is made, so the freed slot is not there for EMPTY to take and
  // the expected order holds.
  ASSERT_TRUE(DeleteFromImage(image, "::GONE.TXT"));
  // Gives EMPTY a known stamp, as the expected line needs one.
  PatchImage32(image, FindShortEntry(image, "EMPTY      ") + 22, kStamp);
  List(image);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "      A           4    11-17-2011 10:05:30   KEPT.TXT",
                         "              <DIR>    11-17-2011 10:05:30   EMPTY",
                     }));
}

TEST_F(ListingTest, EmptyImagePrintsNothing) {
  List(BuildImage("720"));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ListingTest, LongAndChineseNamesAsDecoded) {
  WriteSource("Report 2011.doc", "r");
  // The second GBK byte, 5C, is also the backslash; the listing must keep it as half of a
  // character and not treat it as a path separator.
  WriteSource("\xe4\xb9\x97.txt", "c");          // U+4E57: GBK 81 5C
  WriteSource("\xe4\xb8\xad\xe6\x96\x87", "z");  // U+4E2D U+6587: GBK D6 D0 CE C4
  WriteSource("Caf\xc3\xa9 Menu.txt", "e");      // U+00E9 is A8 A6 in GB18030
  List(BuildImage());
  std::vector<std::string> paths;
  for (const std::string& line : Lines()) paths.push_back(line.substr(45));
  // The order is that of the UTF-8 names by byte (C, R, E4 B8, E4 B9), not that of the WriteSource
  // calls.
  EXPECT_EQ(paths, (std::vector<std::string>{"Caf\xA8\xA6 Menu.txt", "Report 2011.doc",
                                             "\xD6\xD0\xCE\xC4", "\x81\x5C.txt"}));
}

// With 512-byte clusters the set of the fifth name starts in the directory's
// first cluster and ends in its second: the name must survive the seam.
TEST_F(ListingTest, LongNameSetAcrossTwoClustersKeepsItsName) {
  // Each name has 18 characters, so it takes two long-name entries and a short one. After "." and
  // ".." and four such sets, 14 of the 16 entries in the first cluster are used; the fifth set
  // takes the last two and puts its short entry in the next cluster.
  for (int i = 1; i <= 6; ++i) WriteSource("DOCS/Long name number " + std::to_string(i), "x");
  List(BuildImage());
  std::vector<std::string> paths;
  for (const std::string& line : Lines()) paths.push_back(line.substr(45));
  std::vector<std::string> expected = {"DOCS"};
  for (int i = 1; i <= 6; ++i) expected.push_back("DOCS\\Long name number " + std::to_string(i));
  EXPECT_EQ(paths, expected);
}

TEST_F(ListingTest, PagerPromptsOnTheBottomRowAndResumesOnRowTwo) {
  for (int i = 1; i <= 30; ++i) {
    // 100 + i without its first digit gives two digits, 1 becoming "01", so that name order and
    // number order agree.
    WriteSource("F" + std::to_string(100 + i).substr(1) + ".TXT", "x");
  }
  const auto line = [](int i) {
    return "      A           1    11-17-2011 10:05:30   F" + std::to_string(100 + i).substr(1) +
           ".TXT";
  };
  const std::string image = BuildImage();
  // The key is queued before the walk starts, ready for the one wait.
  Screen().PushKey('x');
  List(image);
  // The first page takes 25 lines and a later one 24, so 30 lines fill just one page.
  ASSERT_EQ(Screen().pages.size(), 1u) << "one wait for a key";
  const std::vector<std::string>& page = Screen().pages[0];
  // The line begun on row 25 scrolled the first one away: 24 lines and the prompt.
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(page[static_cast<std::size_t>(row - 1)], line(row + 1)) << "row " << row;
  }
  EXPECT_EQ(page[24], "Press any key to continue ...");
  const std::vector<std::string> rows = Screen().WindowRows();
  EXPECT_EQ(rows[0], "");
  for (int i = 26; i <= 30; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i - 25)], line(i));
  EXPECT_EQ(rows[6], "");
}

TEST_F(ListingTest, PagerFollowsTheWindowsBottomRow) {
  // 13 is 5 + 4 + 4: the last line fills the last page exactly, and the prompt still comes with
  // nothing left to show.
  for (int i = 1; i <= 13; ++i) WriteSource("G" + std::to_string(i) + ".TXT", "x");
  const std::string image = BuildImage();
  Screen().SetBottomRow(5);
  List(image);
  // Lines 1-5, then pages of four lines from row 2: waits after lines 5, 9, 13.
  ASSERT_EQ(Screen().pages.size(), 3u);
  for (const auto& page : Screen().pages) {
    // The page also holds the rows below the window, so the blank ones are dropped from a copy to
    // reach the prompt.
    std::vector<std::string> rows = page;
    while (rows.back().empty()) rows.pop_back();
    EXPECT_EQ(rows.back(), "Press any key to continue ...");
  }
}

// Into a pipe or a file nobody could answer the prompt: the lines just follow.
TEST_F(ListingTest, PlainStreamNeverPrompts) {
  for (int i = 1; i <= 30; ++i) WriteSource("H" + std::to_string(i) + ".TXT", "x");
  const std::string image = BuildImage();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The stream console lives only in this block, while the file stays open to be read back.
    StreamConsole stream(out);
    InstallConsole(&stream);
    List(image);
  }
  // Puts a screen in place again, since the console installed above ended with its block.
  UseScreen(80, 25);
  std::rewind(out);
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  std::fclose(out);
  // One line end for each file: the pager added no lines of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);
  EXPECT_EQ(text.find("Press any key"), std::string::npos);
}

TEST_F(ListingTest, FullPathLongerThan255BytesIsCutAndLosesItsLastByte) {
  // The longest line takes 45 + 254 = 299 columns, so at 400 it does not wrap and each entry stays
  // one row.
  UseScreen(400, 25);
  const std::string a(70, 'a');
  const std::string b(70, 'b');
  const std::string c(70, 'c');
  const std::string d(70, 'd');
  WriteSource(a + "/" + b + "/" + c + "/" + d + "/file.txt", "deep");
  List(BuildImage());
  const std::vector<std::string> lines = Lines();
  // Four nested directories and the file, in pre-order, so lines[2] is the third directory and
  // lines[3] the fourth.
  ASSERT_EQ(lines.size(), 5u);
  const std::string full = a + "\\" + b + "\\" + c + "\\" + d + "\\file.txt";
  EXPECT_EQ(lines[2].substr(45), a + "\\" + b + "\\" + c) << "212 bytes are shown whole";
  EXPECT_EQ(lines[3].substr(45), full.substr(0, 254)) << "283 bytes: cut to 255, then one dropped";
  // The file's path has 292 bytes but shares its first 254 with its directory, so both lines show
  // the same text and the file name is lost.
  EXPECT_EQ(lines[4].substr(45), full.substr(0, 254));
}

}  // namespace

}  // namespace kestra
