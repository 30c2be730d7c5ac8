// The Linux console's own lines, as the manual page gives them: each
// image's line for every outcome, and a listing's columns for every
// attribute and size.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "report/linux_console_reporter.h"
#include "report/linux_walk_console.h"

namespace kestra {

namespace {

// One call of LinuxImageLine and the line it must give. The name becomes part of the test's name,
// so it must be unique and hold only letters, digits and underscores. The totals are set for
// listings alone, where they supply the free bytes and the label.
struct ImageLineCase {
  const char* name;
  std::string kind_words;
  ImageOutcome outcome;
  std::optional<ListingTotals> totals;
  std::string line;
};

class ImageLineTest : public ::testing::TestWithParam<ImageLineCase> {};

TEST_P(ImageLineTest, SaysPathKindOutcomeAndCounts) {
  const ImageLineCase& c = GetParam();
  EXPECT_EQ(LinuxImageLine("disks/a.img", c.kind_words, c.outcome, c.totals), c.line);
}

// Files, directories and bytes, in that order.
const WalkCounts kTwoFiles{2, 1, 18};

// A count of 1 takes the singular and 0 the plural, as in "1 file, 0 directories, 1 byte". A
// failed walk puts its counts in parentheses, and a failure without counts leaves the parentheses
// out. An empty label reads "no label", and empty kind words drop out together with their comma,
// which leaves "disks/a.img: failed".
INSTANTIATE_TEST_SUITE_P(
    Lines, ImageLineTest,
    ::testing::Values(
        ImageLineCase{"extracted",
                      "plain image",
                      {"", "", "extracted", {}, {}, kTwoFiles},
                      {},
                      "disks/a.img: plain image, extracted 2 files, 1 directory, 18 bytes"},
        ImageLineCase{"one_of_each",
                      "compressed image",
                      {"", "", "extracted", {}, {}, WalkCounts{1, 0, 1}},
                      {},
                      "disks/a.img: compressed image, extracted 1 file, 0 directories, 1 byte"},
        ImageLineCase{"tested",
                      "DDI image",
                      {"", "", "tested", {}, {}, kTwoFiles},
                      {},
                      "disks/a.img: DDI image, tested 2 files, 1 directory, 18 bytes"},
        ImageLineCase{"listed",
                      "plain image",
                      {"", "", "listed", {}, {}, kTwoFiles},
                      ListingTotals{"FLOPPY", 2, 1, 18, 1456128},
                      "disks/a.img: plain image, listed 2 files, 1 directory, 18 bytes, "
                      "1456128 bytes free, label FLOPPY"},
        ImageLineCase{"listed_without_label",
                      "plain image (short)",
                      {"", "", "listed", {}, {}, kTwoFiles},
                      ListingTotals{"", 2, 1, 18, 0},
                      "disks/a.img: plain image (short), listed 2 files, 1 directory, 18 "
                      "bytes, 0 bytes free, no label"},
        ImageLineCase{"converted",
                      "DDI image",
                      {"", "", "converted", "/out/A.IMA", 1474560, {}},
                      {},
                      "disks/a.img: DDI image, converted to /out/A.IMA (1474560 bytes)"},
        ImageLineCase{"failed_walk",
                      "plain image",
                      {"", "", "failed", {}, {}, WalkCounts{1, 1, 6}},
                      {},
                      "disks/a.img: plain image, failed (1 file, 1 directory, 6 bytes)"},
        ImageLineCase{"failed_conversion",
                      "compressed image",
                      {"", "", "failed", {}, {}, {}},
                      {},
                      "disks/a.img: compressed image, failed"},
        ImageLineCase{"no_image",
                      "no image",
                      {"", "", "failed", {}, {}, {}},
                      {},
                      "disks/a.img: no image, failed"},
        ImageLineCase{
            "kind_unknown", "", {"", "", "failed", {}, {}, {}}, {}, "disks/a.img: failed"}),
    [](const ::testing::TestParamInfo<ImageLineCase>& tested) { return tested.param.name; });

// A packed DOS stamp: date in the high word, time in the low one.
constexpr std::uint32_t Stamp(unsigned year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second) {
  // The year takes the top seven bits, so 1980 to 2107 fit, and seconds are halved, which loses an
  // odd one. For 1996-03-14 12:00:00 the date is 16 << 25 | 3 << 21 | 14 << 16 = 0x206E0000 and
  // the time 12 << 11 = 0x6000, together 0x206E6000.
  return (((year - 1980) << 25) | (month << 21) | (day << 16)) |
         ((hour << 11) | (minute << 5) | (second / 2));
}

// One directory entry and its listing line. Only the attributes, size, path and stamp are set in
// the entry; its other fields keep their defaults.
struct ListingCase {
  const char* name;
  std::uint8_t attributes;
  std::uint32_t size;
  std::string path;
  std::uint32_t stamp;
  std::string line;
};

class ListingLineTest : public ::testing::TestWithParam<ListingCase> {};

// The path's column follows from the widths before it: 19 for date and time, 5 for the attribute
// letters and 10 for the size, with a space after each, make 37 characters. The second check holds
// even for the longest size, 4294967295, which fills its ten places. Directories get a "/" after
// the path.
TEST_P(ListingLineTest, HasFixedColumns) {
  const ListingCase& c = GetParam();
  EntryReport entry;
  entry.attributes = c.attributes;
  entry.size = c.size;
  entry.image_path = c.path;
  entry.write_time = c.stamp;
  const std::string line = LinuxListingLine(entry);
  EXPECT_EQ(line, c.line);
  // The path always begins in column 38.
  EXPECT_EQ(line.substr(37), c.path + ((c.attributes & 0x10) != 0 ? "/" : ""));
}

// The letters stand in the fixed order D, R, H, S, A, with "-" for a clear bit: 0x32 is 0x10 +
// 0x20 + 0x02 and reads "D-H-A". The stamps reach both ends of the range, 1980 and 2107, and a
// stamp of 0 gives month 00 and day 00 without being refused.
INSTANTIATE_TEST_SUITE_P(
    Columns, ListingLineTest,
    ::testing::Values(
        ListingCase{"none", 0x00, 6, "A.TXT", Stamp(1996, 3, 14, 12, 0, 0),
                    "1996-03-14 12:00:00 -----          6 A.TXT"},
        ListingCase{"read_only_archive", 0x21, 12, "DOCS/Readme.txt",
                    Stamp(2001, 12, 31, 23, 59, 58),
                    "2001-12-31 23:59:58 -R--A         12 DOCS/Readme.txt"},
        ListingCase{"every_file_bit", 0x27, 4294967295u, "SYS/IO.SYS", Stamp(1980, 1, 1, 0, 0, 0),
                    "1980-01-01 00:00:00 -RHSA 4294967295 SYS/IO.SYS"},
        ListingCase{"hidden_system", 0x06, 0, "a b/c d.txt", Stamp(2107, 12, 31, 23, 59, 58),
                    "2107-12-31 23:59:58 --HS-          0 a b/c d.txt"},
        // A directory: its size field is 0 whatever the entry holds.
        ListingCase{"directory", 0x10, 512, "DOCS", Stamp(1996, 3, 14, 9, 5, 4),
                    "1996-03-14 09:05:04 D----          0 DOCS/"},
        ListingCase{"hidden_directory", 0x32, 0, "中文/目录", Stamp(1996, 3, 14, 9, 5, 4),
                    "1996-03-14 09:05:04 D-H-A          0 中文/目录/"},
        // A stamp of no valid date is shown as the disk holds it.
        ListingCase{"no_date", 0x20, 1, "Z", 0, "1980-00-00 00:00:00 ----A          1 Z"}),
    [](const ::testing::TestParamInfo<ListingCase>& tested) { return tested.param.name; });

}  // namespace

}  // namespace kestra
