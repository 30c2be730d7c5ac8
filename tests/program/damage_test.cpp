// Damage the reader finds is reported, never lost in silence, and what an
// image makes the program read, write or hold stays bounded by the image:
// each hostile image is built here, byte by byte, and handed to the real
// binary.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/kestra_script.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/raw_fat_image.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
// The directory bit of a FAT entry's attribute byte. The plain files below carry 0x20, the archive
// bit, instead.
constexpr std::uint8_t kDirectory = 0x10;

// Fills a buffer from index and seed alone, so the same call gives the same bytes on every run.
// With seed 1 it starts 7, 138, 18. The pattern repeats after 251 bytes, which does not divide
// 512, so neighbouring sectors of a file differ.
Bytes PatternBytes(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 131 + std::size_t{seed} * 7) % 251);
  }
  return bytes;
}

// A 1.44 MB image of 512-byte clusters, exact in size.
RawFatImage FloppyImage() {
  // One reserved sector, 9 of FAT and 14 of root directory (224 entries of 32 bytes) come before
  // the data, so cluster 2 starts at sector 24. CutDdi and its two cases count on that position.
  RawFatImage image(1, 2880, 9, 224);
  image.Resize(std::uint64_t{2880} * 512);
  return image;
}

// A directory of 65,530 deleted entries, then ten files: past any 16-bit
// entry index, in 4 KB clusters.
void LongDirectory(const std::string& path) {
  // 27 sectors precede the data, which leaves room for 521 clusters of 8 sectors. The directory
  // needs 513 of them, so this image is large but sound and its case expects status 0 with no
  // error line.
  RawFatImage image(8, 4200, 12, 224);
  // The live files take indices 65,530 to 65,539. FILE9 is the last, and an index cut to 16 bits
  // would turn 65,539 into 3, a deleted slot. That is why the case looks for FILE9.TXT and not for
  // an earlier one.
  constexpr std::size_t kDeleted = 65'530;
  constexpr std::size_t kEntries = kDeleted + 10;
  // Rounded up: 65,540 entries of 32 bytes are 2,097,280 bytes, 128 more than 512 clusters hold,
  // so the result is 513.
  const auto clusters = static_cast<std::uint16_t>((kEntries * 32 + 4095) / 4096);
  image.PutRootEntry(0, RawFatImage::Entry("LONG       ", kDirectory, 2, 0));
  // The second argument is the last cluster of the chain, not a count: 513 clusters from 2 on end
  // at 514.
  image.Chain(2, static_cast<std::uint16_t>(1 + clusters));
  Bytes deleted = RawFatImage::Entry("GONE    TXT", 0x20, 0, 0);
  // 0xE5 as the first byte of the name marks a FAT entry as deleted. A zero there would end the
  // directory instead, and the live files behind it would not be reached.
  deleted[0] = 0xE5;
  // Offsets simply run on from cluster 2, which works only because the chain is consecutive on the
  // disk.
  for (std::size_t i = 0; i < kDeleted; ++i) image.Put(image.ClusterOffset(2) + i * 32, deleted);
  for (std::size_t i = 0; i < 10; ++i) {
    // FAT names are 11 bytes padded with spaces: 4 letters, one digit, 3 spaces and the extension.
    // A two-digit index would break the width.
    const std::string name = "FILE" + std::to_string(i) + "   TXT";
    image.Put(image.ClusterOffset(2) + (kDeleted + i) * 32, RawFatImage::Entry(name, 0x20, 0, 0));
  }
  image.Resize(std::uint64_t{4200} * 512);
  image.Write(path);
}

// One file of the given size on a chain of two clusters.
void HugeSize(const std::string& path, std::uint32_t size) {
  // Only the size field lies here. The chain holds 1,024 bytes, so the extraction cases expect a
  // file of exactly that length beside the error line, whatever the entry claims. 0x80000000 is
  // the first size that no longer fits a signed 32-bit number, and 0xFFFFFFFF is the largest the
  // field can hold.
  RawFatImage image = FloppyImage();
  image.PutRootEntry(0, RawFatImage::Entry("HUGE    BIN", 0x20, 2, size));
  image.Chain(2, 3);
  image.Put(image.ClusterOffset(2), PatternBytes(1024, 1));
  image.Write(path);
}

// entries files on one chain of 40 clusters (20 KB) in a 64 KB image.
void CrossLinked(const std::string& path, std::size_t entries) {
  // The root has 224 slots, so entries must not exceed that. Data starts at sector 16, and
  // clusters 2 to 41 fit well inside the 128 sectors. With 224 files the limit of 64 times 64 KB,
  // 4,194,304 bytes, is passed by the 205th file of 20,480 bytes. F1199 is the 200th, so its case
  // can still expect it whole.
  RawFatImage image(1, 128, 1, 224);
  for (std::size_t i = 0; i < entries; ++i) {
    // Starting at 1000 keeps the number at four digits, so the names sort in entry order and their
    // length stays at five before the padding to eight.
    std::string name = "F" + std::to_string(1000 + i);
    name.resize(8, ' ');
    // Each entry's size agrees with the chain's length, so a file looks sound on its own and only
    // the sharing is wrong.
    image.PutRootEntry(i, RawFatImage::Entry(name + "BIN", 0x20, 2, 40 * 512));
  }
  image.Chain(2, 41);
  image.Put(image.ClusterOffset(2), PatternBytes(std::size_t{40} * 512, 2));
  image.Resize(std::uint64_t{128} * 512);
  image.Write(path);
}

// 7,168 bytes of a disk that claims 127 sectors a cluster and 4,190,000
// sectors, with a directory chained through clusters 2 to 4079, all of them
// past the file's end.
void ClaimsTheWorld(const std::string& path) {
  // A cluster of 127 sectors is 65,024 bytes, so the 4,078 clusters of the chain claim a directory
  // of about 265 MB. A reader that reserved memory or looped by that claim would do work out of
  // all proportion to the file.
  RawFatImage image(127, 4'190'000, 12, 16);
  image.PutRootEntry(0, RawFatImage::Entry("HUGE       ", kDirectory, 2, 0));
  image.Chain(2, 4079);
  // 7,168 bytes are 14 sectors: the boot sector, 12 of FAT and one of root directory. The chain
  // and the entry that starts it therefore survive the cut, while the first data cluster is
  // already gone.
  image.Resize(7168);
  image.Write(path);
}

// Builds a sound disk with one small file and then changes one boot sector field, so that field
// alone is to blame for the failure. Offset 16 is the number of FAT copies, offset 14 the number
// of reserved sectors.
void Patched(const std::string& path, std::uint64_t offset, std::uint8_t value) {
  RawFatImage image = FloppyImage();
  image.PutRootEntry(0, RawFatImage::Entry("A       TXT", 0x20, 2, 5));
  // 0xFFF ends a FAT12 chain, so the file has one cluster, enough for its five bytes.
  image.SetFat(2, 0xFFF);
  image.Put(image.ClusterOffset(2), {'h', 'e', 'l', 'l', 'o'});
  image.PatchByte(offset, value);
  // The reserved sector count is a 16-bit little-endian field at 14 and 15. Both bytes must be
  // zero for the count to be zero.
  if (offset == 14) image.PatchByte(15, 0);
  image.Write(path);
}

// A 1.44 MB disk with a 3,000-byte file from sector 24 on, as a DDI whose
// data ends data_bytes after its header.
void CutDdi(const std::string& path, std::size_t data_bytes) {
  // 3,000 bytes need six clusters, 2 to 7, in sectors 24 to 29, and the last holds 440 of them. A
  // cut at 29 * 512 + 100 leaves five whole sectors and 100 bytes, the 2,660 its case expects. A
  // cut at exactly 29 * 512 is expected to give 3,000 bytes, status 0 and no error.
  RawFatImage image = FloppyImage();
  image.PutRootEntry(0, RawFatImage::Entry("A       BIN", 0x20, 2, 3000));
  image.Chain(2, 7);
  image.Put(image.ClusterOffset(2), PatternBytes(3000, 3));
  const std::string plain_path = path + ".plain";
  image.Write(plain_path);
  const Bytes plain = ReadFileBytes(plain_path);
  // Removed before the program runs, so the test's folder does not keep a second, undamaged image.
  fs::remove(plain_path);
  Bytes ddi = MakeMsdDdi(plain, 160, 36, data_bytes / 512);
  // Adds the part of a sector that the whole-sector count above drops. For 14,948 bytes that is
  // the range 14,848 to 14,948. When data_bytes is a multiple of 512 the range is empty.
  // data_bytes must not exceed the plain image's size.
  ddi.insert(ddi.end(), plain.begin() + static_cast<std::ptrdiff_t>(data_bytes / 512 * 512),
             plain.begin() + static_cast<std::ptrdiff_t>(data_bytes));
  WriteFileBytes(path, ddi);
}

// The cases fill this struct by position, so a field that is moved or inserted has to be followed
// in all of them.
struct DamageCase {
  const char* title;
  // Receives the full path of IMG but may write beside it, as the classic case does.
  std::function<void(const std::string& image)> make;  // builds IMG
  std::vector<std::string> arguments;                  // IMG and out are in the test's folder
  int status;
  std::string output;  // a line of standard output holds it; empty: none asked
  std::string error;   // a line of standard error ends with it; empty: there is none
  // When null, neither existence nor size is checked and file_size is ignored.
  const char* file;    // below out, or null
  std::uintmax_t file_size;
};

class DamageTest : public TempDirTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, IsReportedAndStaysBounded) {
  const DamageCase& c = GetParam();
  c.make((Dir() / "IMG").string());
  // The quoted "$@" hands the arguments on one by one, without the shell splitting or expanding
  // them.
  const ScriptRun how{"", "\"$@\"", 60};
  const KestraResult run = RunKestraScript(how, c.arguments);
  EXPECT_EQ(run.status, c.status) << run.output;
  if (!c.output.empty()) {
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  }
  // Standard error is held to more than standard output: with no error expected, a single line
  // there fails the case. With one expected, further lines are allowed, since several files of an
  // image can be reported.
  if (c.error.empty()) {
    EXPECT_EQ(run.errors, std::vector<std::string>{});
  } else {
    EXPECT_TRUE(std::any_of(run.errors.begin(), run.errors.end(), [&](const std::string& line) {
      // Comparing only the end leaves the start of the line, such as the program's name, out of
      // the test.
      return line.ends_with(c.error);
    })) << ::testing::PrintToString(run.errors);
  }
  if (c.file != nullptr) {
    // Must stop the test here, because fs::file_size throws when the file is missing. Only the
    // length is compared below, not the content.
    ASSERT_TRUE(fs::exists(Dir() / "out" / c.file)) << run.output;
    EXPECT_EQ(fs::file_size(Dir() / "out" / c.file), c.file_size);
  }
}

// Damaged images expect status 1 even where part of a file is written. The long directory and the
// DDI cut at a sector's end expect 0 and a silent standard error, which guards against reporting
// damage too eagerly.
INSTANTIATE_TEST_SUITE_P(
    Images, DamageTest,
    ::testing::Values(DamageCase{"directory of 65540 entries",
                                 LongDirectory,
                                 {"-q", "-o", "out", "IMG"},
                                 0,
                                 "",
                                 "",
                                 "LONG/FILE9.TXT",
                                 0},
                      DamageCase{"size of 2 GB on a short chain",
                                 [](const std::string& p) { HugeSize(p, 0x80000000); },
                                 {"-q", "-o", "out", "IMG"},
                                 1,
                                 "",
                                 "out/HUGE.BIN: damaged cluster chain",
                                 "HUGE.BIN",
                                 1024},
                      DamageCase{"largest size on a short chain",
                                 [](const std::string& p) { HugeSize(p, 0xFFFFFFFF); },
                                 {"-q", "-o", "out", "IMG"},
                                 1,
                                 "",
                                 "out/HUGE.BIN: damaged cluster chain",
                                 "HUGE.BIN",
                                 1024},
                      DamageCase{"largest size tested",
                                 [](const std::string& p) { HugeSize(p, 0xFFFFFFFF); },
                                 {"-t", "IMG"},
                                 1,
                                 "",
                                 "IMG:HUGE.BIN: damaged cluster chain",
                                 nullptr,
                                 0},
                      DamageCase{"three files on one chain",
                                 [](const std::string& p) { CrossLinked(p, 3); },
                                 {"-q", "-o", "out", "IMG"},
                                 1,
                                 "",
                                 "out/F1002.BIN: cluster chain shared with another file",
                                 "F1002.BIN",
                                 std::uintmax_t{40} * 512},
                      DamageCase{"three files on one chain tested",
                                 [](const std::string& p) { CrossLinked(p, 3); },
                                 {"-t", "IMG"},
                                 1,
                                 "",
                                 "IMG:F1001.BIN: cluster chain shared with another file",
                                 nullptr,
                                 0},
                      // 224 x 20 KB is past 64 x 64 KB: one line, and nothing more is written.
                      DamageCase{"224 files on one chain",
                                 [](const std::string& p) { CrossLinked(p, 224); },
                                 {"-q", "-o", "out", "IMG"},
                                 1,
                                 "",
                                 "more than 64 times the image's size in files",
                                 "F1199.BIN",
                                 std::uintmax_t{40} * 512},
                      DamageCase{"a directory claimed past a cut image",
                                 ClaimsTheWorld,
                                 {"-l", "IMG"},
                                 1,
                                 "",
                                 "IMG:HUGE: damaged directory chain",
                                 nullptr,
                                 0},
                      DamageCase{"no FAT copy",
                                 [](const std::string& p) { Patched(p, 16, 0); },
                                 {"-l", "IMG"},
                                 1,
                                 "",
                                 "impossible disk layout",
                                 nullptr,
                                 0},
                      DamageCase{"no reserved sector",
                                 [](const std::string& p) { Patched(p, 14, 0); },
                                 {"-l", "IMG"},
                                 1,
                                 "",
                                 "impossible disk layout",
                                 nullptr,
                                 0},
                      DamageCase{"all zeros",
                                 [](const std::string& p) { WriteFileBytes(p, Bytes(1474560, 0)); },
                                 {"-l", "IMG"},
                                 1,
                                 "IMG: blank, failed",
                                 "IMG: blank: its first sector holds only zeros",
                                 nullptr,
                                 0},
                      DamageCase{"all zeros, classic",
                                 [](const std::string& p) {
                                   // The classic command line names IMG.IMG, so the image is made
                                   // under that name and nothing exists at IMG itself.
                                   WriteFileBytes(p + ".IMG", Bytes(1474560, 0));
                                 },
                                 {"IMG.IMG", "/L"},
                                 1,
                                 "IMG.IMG is NOT a IMG nor DDI file!",
                                 "IMG.IMG: no image among the files found",
                                 nullptr,
                                 0},
                      // Sector 29 is the file's sixth: 100 of its bytes are there.
                      DamageCase{"DDI ending inside a file's sector",
                                 [](const std::string& p) { CutDdi(p, 29 * 512 + 100); },
                                 {"-q", "-o", "out", "IMG"},
                                 1,
                                 "",
                                 "out/A.BIN: damaged cluster chain",
                                 "A.BIN",
                                 5 * 512 + 100},
                      DamageCase{"DDI ending at a sector's end",
                                 [](const std::string& p) { CutDdi(p, std::size_t{29} * 512); },
                                 {"-q", "-o", "out", "IMG"},
                                 0,
                                 "",
                                 "",
                                 "A.BIN",
                                 3000}),
    CaseName<DamageCase>);

}  // namespace

}  // namespace kestra
