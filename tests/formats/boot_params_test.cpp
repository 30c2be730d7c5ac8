/*
 * Tests the check that decides whether a file is a plain disk image, and the parser of its
 * parameter block, mostly on byte strings in memory. A SectorFields goes through BootSector, which
 * patches it into a patterned sector, and Image, which pads that to the wanted file size; Check
 * then returns the parsed block or nothing. The parser also runs alone on numbered bytes, and the
 * check on images that external formatting commands write to disk.
 */
#include "formats/boot_params.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

// The tables fill this by position, so the order of the fields matters: {512, 0, 2880, 1} sets the
// 32-bit total, not the 16-bit one.
struct SectorFields {
  std::uint16_t bytes_per_sector = 512;
  std::uint16_t total16 = 2880;
  std::uint32_t total32 = 0;
  std::uint8_t sectors_per_cluster = 1;
};

// Stores v little-endian, low byte first: 2880 (0B40h) in two bytes becomes 40 0B. The width may
// be at most 4, as a shift by 32 or more is undefined here.
void Put(std::string& s, std::size_t at, std::uint32_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A boot sector of a 1.44 MB disk with the fields that the check reads set;
// the other bytes carry a pattern, so a copy that is off by one shows.
std::string BootSector(const SectorFields& f) {
  std::string sector(512, '\0');
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<char>(i * 7 + 3);
  Put(sector, 11, f.bytes_per_sector, 2);
  sector[13] = static_cast<char>(f.sectors_per_cluster);
  Put(sector, 19, f.total16, 2);
  Put(sector, 32, f.total32, 4);
  return sector;
}

std::string Image(const SectorFields& f, std::size_t size) {
  std::string image = BootSector(f);
  image.resize(size, '\0');
  return image;
}

// The check on the bytes of a file, as the batch run hands it one.
std::optional<BootParamBlock> Check(const std::string& bytes) {
  MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return IsUncompressedImg(source);
}

struct SizeCase {
  const char* title;
  SectorFields fields;
  std::size_t size;
  bool accepted;
  // The total expected in TotalSectors32 after the check; not compared when the file is refused.
  std::uint32_t total_after;
};

// Found by GoogleTest through the case's namespace, so a failure shows the title instead of raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.title;
}

class SizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, AcceptsExactlyTheSectorCount) {
  const SizeCase& c = GetParam();
  const std::optional<BootParamBlock> params = Check(Image(c.fields, c.size));
  ASSERT_EQ(params.has_value(), c.accepted);
  if (!params) return;
  EXPECT_EQ(params->BytesPerSector, c.fields.bytes_per_sector);
  EXPECT_EQ(params->TotalSectors16, c.fields.total16);
  // An accepted block carries the effective count here, even when the sector gave it in 16 bits:
  // totals 2880 and 5 come out as 2880.
  EXPECT_EQ(params->TotalSectors32, c.total_after);
}

// Accepted sizes are exactly 512 times the total, as 2880 x 512 = 1474560. In the 1024-byte row
// 1440 x 1024 gives that size too, so the refusal comes from the sector size alone.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeTest,
    ::testing::Values(SizeCase{"1.44 MB", {512, 2880, 0, 1}, 1474560, true, 2880},
                      SizeCase{"720 KB", {512, 1440, 0, 2}, 737280, true, 1440},
                      SizeCase{"32-bit total", {512, 0, 2880, 1}, 1474560, true, 2880},
                      SizeCase{"16-bit total wins", {512, 2880, 5, 1}, 1474560, true, 2880},
                      SizeCase{"one stray byte", {512, 2880, 0, 1}, 1474561, false, 2880},
                      SizeCase{"one byte short", {512, 2880, 0, 1}, 1474559, false, 2880},
                      SizeCase{"1024 bytes per sector", {1024, 1440, 0, 1}, 1474560, false, 0},
                      SizeCase{"one sector", {512, 1, 0, 1}, 512, true, 1},
                      SizeCase{"no sectors", {512, 0, 0, 1}, 512, false, 0},
                      // 512 x 800001h wraps to 512 in 32 bits.
                      SizeCase{
                          "product past 32 bits", {512, 0, 0x800001, 1}, 512, false, 0x800001}),
    CaseName<SizeCase>);

TEST(BootParamsTest, FileShorterThanASectorIsNoImage) {
  // Its first bytes say 512-byte sectors and no sectors at all.
  for (const std::size_t size : {0u, 13u, 40u, 511u}) {
    // At 40 bytes the fields the check needs, which end at offset 35, are all there, so the length
    // itself must refuse the file. At 0 bytes the size even equals zero sectors times 512.
    EXPECT_FALSE(Check(BootSector({512, 0, 0, 1}).substr(0, size))) << size << " bytes";
  }
}

// Every field from its own offset, little-endian: a parser off by one byte
// shows in the neighbours' values.
TEST(BootParamsTest, ParserTakesEveryFieldFromItsOffset) {
  // Byte i holds i + 1, and index 0 is offset 11 of the sector; the 16-bit total at indexes 8 and
  // 9 thus reads 0A09h.
  std::array<std::uint8_t, kBootParamBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  const BootParamBlock p = ParseBootParams(bytes);
  EXPECT_EQ(p.BytesPerSector, 0x0201);
  EXPECT_EQ(p.SectorsPerCluster, 0x03);
  EXPECT_EQ(p.ReservedSectors, 0x0504);
  EXPECT_EQ(p.FatCount, 0x06);
  EXPECT_EQ(p.RootEntries, 0x0807);
  EXPECT_EQ(p.TotalSectors16, 0x0A09);
  EXPECT_EQ(p.MediaDescriptor, 0x0B);
  EXPECT_EQ(p.SectorsPerFat, 0x0D0C);
  EXPECT_EQ(p.SectorsPerTrack, 0x0F0E);
  EXPECT_EQ(p.HeadCount, 0x1110);
  EXPECT_EQ(p.HiddenSectors, 0x15141312u);
  EXPECT_EQ(p.TotalSectors32, 0x19181716u);
  EXPECT_EQ(p.DriveNumber, 0x1A);
  EXPECT_EQ(p.ReservedByte, 0x1B);
  EXPECT_EQ(p.BootSignature, 0x1C);
  EXPECT_EQ(p.VolumeSerial, 0x201F1E1Du);
  // First and last byte pin both ends of the label: 21h to 2Bh is 11 bytes, and the type after it,
  // 2Ch to 33h, is 8.
  EXPECT_EQ(p.VolumeLabel.front(), 0x21);
  EXPECT_EQ(p.VolumeLabel.back(), 0x2B);
  EXPECT_EQ(p.FileSystemType.front(), 0x2C);
  EXPECT_EQ(p.FileSystemType.back(), 0x33);
}

// Images formatted by the independent tools pass the check.
class FormattingToolsTest : public TempDirTest {};

TEST_F(FormattingToolsTest, AcceptsTheirImages) {
  const struct {
    const char* tool;
    const char* command;
    std::uint32_t total;
  } tools[] = {
      {"mformat", "mformat -i a.img -C -f 1440 :: >/dev/null 2>&1", 2880},
      {"mformat", "mformat -i a.img -C -f 720 :: >/dev/null 2>&1", 1440},
      {"mformat", "mformat -i a.img -C -f 2880 :: >/dev/null 2>&1", 5760},
      {"mkfs.fat", "mkfs.fat -C -F 12 a.img 1440 >/dev/null 2>&1", 2880},
  };
  for (const auto& t : tools) {
    // A skip leaves the whole test, so the tools listed after a missing one are not tried.
    if (!HaveCommand(t.tool)) GTEST_SKIP() << t.tool << " (mtools / dosfstools) is not installed";
    // mkfs.fat -C refuses to overwrite an existing file, and a leftover image must not stand in
    // for a new one. On the first pass there may be nothing to remove, so the result is ignored.
    std::remove("a.img");
    ASSERT_EQ(RunCommand(t.command), 0) << t.command;
    const std::optional<BootParamBlock> params = Check(ReadFile("a.img"));
    ASSERT_TRUE(params) << t.command;
    EXPECT_EQ(params->TotalSectors32, t.total) << t.command;
  }
}

}  // namespace

}  // namespace kestra
