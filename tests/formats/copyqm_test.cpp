// CopyQM files written by libdsk from mtools images of every floppy size,
// then patched one fault each (the header's sum made to agree again).
#include "formats/copyqm.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "tests/formats/floppy_images.h"
#include "tests/formats/sector_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/little_endian.h"
#include "tests/support/sector_disk_builder.h"

namespace kestra {

namespace {

class LibdskCopyQmTest : public TempDirTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(LibdskCopyQmTest, GivesBackTheSourceImage) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  const WriterCase& c = GetParam();
  const Bytes plain = MakeFilledImage("source.img", c.kilobytes);
  ASSERT_TRUE(Dsktrans("source.img", "raw", "disk.cqm", "copyqm", c.comment));
  const Bytes file = ReadFileBytes("disk.cqm");
  ASSERT_TRUE(LooksLikeCopyQm(file));

  MemorySource source(file);
  const DiskReading reading = ReadCopyQm(source);
  ASSERT_TRUE(reading.image) << reading.refusal;
  EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "");
  EXPECT_TRUE(reading.image->damaged.empty());
  EXPECT_EQ(reading.image->comment, c.comment.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(EverySize, LibdskCopyQmTest, ::testing::ValuesIn(WriterCases()),
                         CaseName<WriterCase>);

// A 720 KB disk's file, changed by a case; what the reader makes of it.
struct PatchCase {
  std::string title;
  std::function<void(Bytes& file)> patch;
  std::string outcome;  // Describe()'s text
};

class CopyQmPatchTest : public TempDirTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(CopyQmPatchTest, IsReadOrRefusedWithItsReason) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  const Bytes plain = MakeFilledImage("source.img", "720");
  ASSERT_TRUE(Dsktrans("source.img", "raw", "disk.cqm", "copyqm", std::string("note")));
  Bytes file = ReadFileBytes("disk.cqm");
  GetParam().patch(file);
  const DiskReading reading = ReadCopyQm(file);
  EXPECT_EQ(Describe(reading), GetParam().outcome);
  if (reading.image) {
    EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "");
  }
}

// Sets a 16-bit header field and makes the header's sum agree.
std::function<void(Bytes&)> Field16(std::size_t at, std::uint16_t value) {
  return [=](Bytes& file) {
    Put16(file, at, value);
    FixCopyQmSum(file);
  };
}
std::function<void(Bytes&)> Field8(std::size_t at, std::uint8_t value) {
  return [=](Bytes& file) {
    file[at] = value;
    FixCopyQmSum(file);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Patches, CopyQmPatchTest,
    ::testing::Values(
        PatchCase{"a header whose sum fails", [](Bytes& f) { f[40] ^= 1; },
                  "refused: no CopyQM header"},
        PatchCase{"sectors of 256 bytes", Field16(0x03, 256), "refused: sectors of 256 bytes"},
        PatchCase{"a total that lies", Field16(0x0B, 1439),
                  "refused: its header's counts do not agree"},
        PatchCase{"more used cylinders than cylinders", Field8(0x5A, 81),
                  "refused: its header's counts do not agree"},
        PatchCase{"ten sectors a track",
                  [](Bytes& f) {
                    Put16(f, 0x10, 10);
                    Put16(f, 0x0B, 1600);
                    FixCopyQmSum(f);
                  },
                  "refused: tracks do not make a FAT12 floppy (80 cylinders, 2 heads, 10 "
                  "sectors a track)"},
        PatchCase{"a comment longer than the file",
                  [](Bytes& f) {
                    f.resize(300);
                    Field16(0x6F, 1000)(f);
                  },
                  "refused: the file ends inside its comment"},
        PatchCase{"cut in the last block", [](Bytes& f) { f.resize(f.size() - 1); },
                  "refused: the file ends inside a block of data"},
        PatchCase{"a block more",
                  [](Bytes& f) {
                    f.insert(f.end(), {0xFF, 0xFF, 0x00});
                  },
                  "refused: it holds more data than its header's disk"},
        // Fewer used cylinders than the data covers is no fault.
        PatchCase{"fewer used cylinders", Field8(0x5A, 70), "an image"}),
    CaseName<PatchCase>);

// A file whose blocks end at a block's end, before the used cylinders do.
TEST(CopyQmCutTest, DataThatEndsBeforeTheUsedCylindersIsRefused) {
  Bytes file(133, 0);
  file[0] = 'C';
  file[1] = 'Q';
  file[2] = 0x14;
  Put16(file, 0x03, 512);
  Put16(file, 0x0B, 720);
  Put16(file, 0x10, 9);
  Put16(file, 0x12, 2);
  file[0x5A] = 40;
  file[0x5B] = 40;
  Put16(file, 0x6F, 0);
  // 100 sectors of 0xF6 in runs of 512.
  for (int i = 0; i < 100; ++i) file.insert(file.end(), {0x00, 0xFE, 0xF6});
  FixCopyQmSum(file);
  ASSERT_TRUE(LooksLikeCopyQm(file));
  EXPECT_EQ(Describe(ReadCopyQm(file)), "refused: the file ends before its last used cylinder");
  file[0x5A] = 2;  // 36 sectors used: the 100 cover them
  FixCopyQmSum(file);
  const DiskReading reading = ReadCopyQm(file);
  ASSERT_TRUE(reading.image) << reading.refusal;
  Bytes expected(368640, 0);
  std::fill_n(expected.begin(), 100 * 512, 0xF6);
  EXPECT_EQ(FirstDifference(reading.image->bytes, expected), "");
}

}  // namespace

}  // namespace kestra
