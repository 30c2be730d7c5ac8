#include "formats/boot_params.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "dosfile/file_handles.h"
#include "dosfile/flags.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

struct SectorFields {
  std::uint16_t bytes_per_sector = 512;
  std::uint16_t total16 = 2880;
  std::uint32_t total32 = 0;
  std::uint8_t sectors_per_cluster = 1;
};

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

class BootParamsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ResetDosfFlags();
    ResetBootParams();
  }
  void TearDown() override {
    ResetBootParams();
    TempDirTest::TearDown();
  }

  // Opens the file, runs the check, closes it.
  bool Check(const std::string& name) {
    DosHandle handle = 0;
    DosfOpen(name, handle, kAccessRead, kOpenExisting);
    EXPECT_TRUE(DosfOk()) << "cannot open " << name;
    const bool accepted = IsUncompressedImg(handle);
    DosfClose(handle);
    return accepted;
  }
};

struct SizeCase {
  const char* title;
  SectorFields fields;
  std::size_t size;
  bool accepted;
  std::uint32_t total_after;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.title;
}

class SizeTest : public BootParamsTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeTest, AcceptsExactlyTheSectorCount) {
  const SizeCase& c = GetParam();
  WriteFile("disk.img", Image(c.fields, c.size));
  EXPECT_EQ(Check("disk.img"), c.accepted);
  // Copies: the packed fields cannot bind to references.
  EXPECT_EQ(std::uint16_t{BootParams.BytesPerSector}, c.fields.bytes_per_sector);
  EXPECT_EQ(std::uint16_t{BootParams.TotalSectors16}, c.fields.total16);
  EXPECT_EQ(std::uint32_t{BootParams.TotalSectors32}, c.total_after);
}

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

TEST_F(BootParamsTest, RejectedFileLeavesItsOwnParameters) {
  WriteFile("good.img", Image({512, 2880, 0, 1}, 1474560));
  ASSERT_TRUE(Check("good.img"));
  const std::string rejected = BootSector({512, 0, 2880, 64});
  WriteFile("bad.img", rejected + "x");
  EXPECT_FALSE(Check("bad.img"));
  EXPECT_EQ(std::memcmp(&BootParams, rejected.data() + 11, sizeof BootParams), 0);
  EXPECT_EQ(std::uint8_t{BootParams.SectorsPerCluster}, 64);
}

TEST_F(BootParamsTest, FileShorterThanASectorIsNoImage) {
  WriteFile("good.img", Image({512, 2880, 0, 1}, 1474560));
  ASSERT_TRUE(Check("good.img"));
  const BootParamBlock before = BootParams;
  // Its first bytes say 512-byte sectors and no sectors at all.
  for (const std::size_t size : {0, 13, 40, 511}) {
    WriteFile("short.img", BootSector({512, 0, 0, 1}).substr(0, size));
    EXPECT_FALSE(Check("short.img")) << size << " bytes";
    EXPECT_EQ(std::memcmp(&BootParams, &before, sizeof before), 0) << size << " bytes";
  }
}

TEST_F(BootParamsTest, FailedServiceBeforeTouchesNothing) {
  WriteFile("good.img", Image({512, 2880, 0, 1}, 1474560));
  ASSERT_TRUE(Check("good.img"));
  const BootParamBlock before = BootParams;
  WriteFile("other.img", Image({512, 1440, 0, 2}, 737280));
  DosHandle handle = 0;
  DosfOpen("other.img", handle, kAccessRead, kOpenExisting);
  ASSERT_TRUE(DosfOk());
  std::int32_t position = 1234;
  DosfSeek(handle, position, kSeekStart);

  DosHandle missing = 0;
  DosfOpen("missing.img", missing, kAccessRead, kOpenExisting);
  ASSERT_FALSE(DosfOk());
  EXPECT_FALSE(IsUncompressedImg(handle));
  EXPECT_EQ(std::memcmp(&BootParams, &before, sizeof before), 0);
  position = 0;
  DosfSeek(handle, position, kSeekCurrent);
  EXPECT_EQ(position, 1234) << "the file was moved";
  DosfClose(handle);
}

// Images formatted by the independent tools pass the check.
TEST_F(BootParamsTest, AcceptsImagesOfTheFormattingTools) {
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
    if (!HaveCommand(t.tool)) GTEST_SKIP() << t.tool << " (mtools / dosfstools) is not installed";
    std::remove("a.img");
    ASSERT_EQ(RunCommand(t.command), 0) << t.command;
    EXPECT_TRUE(Check("a.img")) << t.command;
    EXPECT_EQ(std::uint32_t{BootParams.TotalSectors32}, t.total) << t.command;
  }
}

}  // namespace

}  // namespace kestra
