// The two plain-image kinds beside the exact plain image: a disk whose boot
// sector holds no BPB (its geometry from the media descriptor, as mdir takes
// it) and a plain image behind a header. Images by mtools.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "formats/boot_params.h"
#include "tests/formats/floppy_images.h"
#include "tests/support/case_name.h"
#include "tests/support/image_builder.h"

namespace kestra {

namespace {

// Makes floppy images with mtools, spoils or surrounds them in memory, and checks how the
// plain-image recognizers judge the result. One group wipes the boot sector and expects the
// geometry to come from the media descriptor at the start of the FAT; the other puts bytes before
// or after a sound image and expects its offset, or nothing. ParamsOf supplies the reference block
// for both by parsing the BPB at byte 11 of the image mformat wrote. The last test needs no image
// and breaks a valid block one field at a time.
BootParamBlock ParamsOf(const Bytes& image) {
  return ParseBootParams(std::span(image).subspan<11, kBootParamBytes>());
}

// kilobytes selects the size mformat is asked for; media is the descriptor byte that size must
// carry, and the only input MediaBootParams gets.
struct MediaCase {
  std::string title;
  std::string kilobytes;
  std::uint8_t media;
};

// WithParamInterface adds just the parameter, because TempDirTest already brings the gtest base
// class and TestWithParam would bring it a second time.
class DiskWithoutBpbTest : public TempDirTest, public ::testing::WithParamInterface<MediaCase> {};

// mformat's BPB for each 5¼" size is the one DOS 1 took from the descriptor;
// with the BPB gone, mdir still reads the disk, and so does the check.
TEST_P(DiskWithoutBpbTest, TakesTheGeometryOfItsMediaDescriptor) {
  SKIP_WITHOUT_MTOOLS();
  const MediaCase& c = GetParam();
  const Bytes formatted = MakeFilledImage("disk.img", c.kilobytes, 0.3);
  const BootParamBlock mformat = ParamsOf(formatted);
  // The FAT follows the one 512-byte boot sector, and its first byte repeats the media descriptor.
  // The test stops here if mformat chose another one, since everything below is looked up by
  // c.media.
  ASSERT_EQ(formatted[512], c.media);

  const std::optional<BootParamBlock> synthesized = MediaBootParams(c.media);
  ASSERT_TRUE(synthesized);
  // The first entry is a spelled-out std::tuple, which fixes the type the other braced entries
  // convert to; the name in each labels its failure.
  for (const auto& [name, got, want] :
       {std::tuple{"bytes per sector", synthesized->BytesPerSector, mformat.BytesPerSector},
        {"sectors per cluster", synthesized->SectorsPerCluster, mformat.SectorsPerCluster},
        {"reserved", synthesized->ReservedSectors, mformat.ReservedSectors},
        {"FATs", synthesized->FatCount, mformat.FatCount},
        {"root entries", synthesized->RootEntries, mformat.RootEntries},
        {"total", synthesized->TotalSectors16, mformat.TotalSectors16},
        {"media", synthesized->MediaDescriptor, mformat.MediaDescriptor},
        {"sectors per FAT", synthesized->SectorsPerFat, mformat.SectorsPerFat},
        {"sectors per track", synthesized->SectorsPerTrack, mformat.SectorsPerTrack},
        {"heads", synthesized->HeadCount, mformat.HeadCount}}) {
    EXPECT_EQ(got, want) << name;
  }
  // The table above leaves this field out. The synthesized block gives its total in both fields:
  // 720 and 720 for the 360 KB disk.
  EXPECT_EQ(synthesized->TotalSectors32, synthesized->TotalSectors16);

  // A boot sector of zeros, one of F6h as FORMAT leaves it, and one of code.
  for (const int fill : {0x00, 0xF6, 0x90}) {
    Bytes image = formatted;
    // Exactly 512 bytes are overwritten: the BPB goes, while the FAT from byte 512 on keeps its
    // media descriptor, the one thing left to tell the geometry by.
    std::fill_n(image.begin(), 512, static_cast<std::uint8_t>(fill));
    // Done after the fill, so that all three sectors begin with the opcode of a short jump, as a
    // boot sector does, and differ only in what follows.
    image[0] = 0xEB;
    WriteFileBytes("bare.img", image);
    // mdir takes F6F6h for a sector size there; DOS looks at the FAT.
    if (fill != 0xF6) {
      const std::string listing = CaptureMtool("mdir", "bare.img", {"::"});
      // mdir pads the name to eight columns before the extension, hence the five spaces after
      // FILL.
      EXPECT_NE(listing.find("FILL     BIN"), std::string::npos) << "mdir reads it:\n" << listing;
    }
    MemorySource source(image);
    // Two optionals are compared, so an empty result fails as well as a wrong block. The fill is
    // an int and prints in decimal: F6h shows as 246.
    EXPECT_EQ(IsDiskWithoutBpb(source), synthesized) << "boot sector of " << fill;
    // The same bytes must not be taken by the exact plain-image check too, which needs the BPB
    // that was wiped.
    EXPECT_FALSE(IsUncompressedImg(source));

    Bytes longer = image;
    // The size has to match the geometry exactly: 720 sectors of 512 bytes are 368640 bytes, and
    // 368641 is refused.
    longer.push_back(0);
    MemorySource longer_source(longer);
    EXPECT_FALSE(IsDiskWithoutBpb(longer_source)) << "a byte more";
  }
  MemorySource with_bpb(formatted);
  // The untouched image has the same size and descriptor as the wiped ones, so the valid boot
  // sector alone makes the answer differ.
  EXPECT_FALSE(IsDiskWithoutBpb(with_bpb)) << "its BPB is valid";
}

// All four have 40 cylinders. FEh and FFh mean 8 sectors a track on one and two sides, FCh and FDh
// 9 sectors: 40 × 1 × 8 sectors of 512 bytes make 160 KB.
INSTANTIATE_TEST_SUITE_P(FiveAndAQuarterInch, DiskWithoutBpbTest,
                         ::testing::Values(MediaCase{"160 KB", "160", 0xFE},
                                           MediaCase{"180 KB", "180", 0xFC},
                                           MediaCase{"320 KB", "320", 0xFF},
                                           MediaCase{"360 KB", "360", 0xFD}),
                         CaseName<MediaCase>);

TEST(MediaBootParamsTest, OnlyTheFourDescriptors) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int media = 0; media < 256; ++media) {
    const bool known = media == 0xFE || media == 0xFC || media == 0xFF || media == 0xFD;
    EXPECT_EQ(MediaBootParams(static_cast<std::uint8_t>(media)).has_value(), known) << media;
  }
}

// A 720 KB image behind a header a case makes.
struct HeaderCase {
  std::string title;
  std::function<Bytes(const Bytes& image)> make;
  // Where the boot sector must be found; nullopt when the file must not be taken for an image
  // behind a header.
  std::optional<std::uint64_t> offset;
};

class ImageBehindHeaderTest : public TempDirTest,
                              public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ImageBehindHeaderTest, FindsTheBootSectorWhoseImageEndsTheFile) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes image = MakeFilledImage("disk.img", "720", 0.3);
  const Bytes file = GetParam().make(image);
  MemorySource source(file);
  const std::optional<HeaderedImage> found = IsImageBehindHeader(source);
  // Both must be present or both absent. After this, a found image implies an expected offset, so
  // the dereferences below the early return hold.
  ASSERT_EQ(found.has_value(), GetParam().offset.has_value());
  if (!found) return;
  EXPECT_EQ(found->offset, *GetParam().offset);
  BootParamBlock expected = ParamsOf(image);
  // The block that is found carries its total in the 32-bit field as well: 720 × 1024 / 512 =
  // 1440.
  expected.TotalSectors32 = 1440;
  EXPECT_EQ(found->params, expected);
}

// Every seventh header byte gets the low byte of its index, so byte 259 holds 3. With fill 0,
// bytes 11 and 12 of any 512-byte block of the header read as a sector size of 0, 11 or 3072, so
// none of them passes for a boot sector before the real one.
Bytes Behind(const Bytes& image, std::size_t header, std::uint8_t fill = 0) {
  Bytes file(header, fill);
  for (std::size_t i = 0; i < header; i += 7) file[i] = static_cast<std::uint8_t>(i);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

// Offsets are multiples of 512 below 65536: 65024 is still found, 65536 is not, and 1000 falls
// between two sectors.
INSTANTIATE_TEST_SUITE_P(
    Headers, ImageBehindHeaderTest,
    ::testing::Values(
        HeaderCase{"4096 bytes, as Anex86's", [](const Bytes& i) { return Behind(i, 4096); }, 4096},
        HeaderCase{"one sector", [](const Bytes& i) { return Behind(i, 512); }, 512},
        HeaderCase{"the last offset within 64 KB",
                   [](const Bytes& i) { return Behind(i, 65536 - 512); }, 65536 - 512},
        HeaderCase{"64 KB", [](const Bytes& i) { return Behind(i, 65536); }, std::nullopt},
        HeaderCase{"not sector-aligned", [](const Bytes& i) { return Behind(i, 1000); },
                   std::nullopt},
        HeaderCase{"a byte missing at the end",
                   [](const Bytes& i) {
                     Bytes file = Behind(i, 4096);
                     // The boot sector at 4096 promises 737280 bytes, which would end the file at
                     // 741376; here it ends one byte earlier.
                     file.pop_back();
                     return file;
                   },
                   std::nullopt},
        HeaderCase{"a byte more at the end",
                   [](const Bytes& i) {
                     Bytes file = Behind(i, 4096);
                     file.push_back(0);
                     return file;
                   },
                   std::nullopt},
        HeaderCase{"no header: a plain image", [](const Bytes& i) { return i; }, std::nullopt},
        // The image's own boot sector is valid: that is a plain image (off
        // size), not one behind a header.
        HeaderCase{"a plain image in front",
                   [](const Bytes& i) {
                     Bytes file = i;
                     file.insert(file.end(), i.begin(), i.end());
                     return file;
                   },
                   std::nullopt}),
    CaseName<HeaderCase>);

TEST(HasValidBootParamsTest, EachFieldIsChecked) {
  // A 360 KB disk's values. Sectors per track and heads are not set, so the check must accept the
  // block without them.
  BootParamBlock good;
  good.BytesPerSector = 512;
  good.SectorsPerCluster = 2;
  good.ReservedSectors = 1;
  good.FatCount = 2;
  good.RootEntries = 112;
  good.TotalSectors16 = 720;
  good.MediaDescriptor = 0xFD;
  good.SectorsPerFat = 2;
  EXPECT_TRUE(HasValidBootParams(good));
  // Each entry spoils one field. 500 is no power of two, while 8192 is one but exceeds the largest
  // FAT sector, 4096.
  const std::vector<std::pair<const char*, std::function<void(BootParamBlock&)>>> faults = {
      {"sector of 500 bytes", [](auto& p) { p.BytesPerSector = 500; }},
      {"sector of 8192 bytes", [](auto& p) { p.BytesPerSector = 8192; }},
      {"3 sectors a cluster", [](auto& p) { p.SectorsPerCluster = 3; }},
      {"no sectors a cluster", [](auto& p) { p.SectorsPerCluster = 0; }},
      {"no reserved sector", [](auto& p) { p.ReservedSectors = 0; }},
      {"no FAT", [](auto& p) { p.FatCount = 0; }},
      {"no root entries", [](auto& p) { p.RootEntries = 0; }},
      {"no total", [](auto& p) { p.TotalSectors16 = 0; }},
      {"no sectors a FAT", [](auto& p) { p.SectorsPerFat = 0; }},
      {"media F7h", [](auto& p) { p.MediaDescriptor = 0xF7; }},
  };
  for (const auto& [name, fault] : faults) {
    // A fresh copy for each fault, so that a refusal can only come from the field named.
    BootParamBlock params = good;
    fault(params);
    EXPECT_FALSE(HasValidBootParams(params)) << name;
  }
  // Either field may hold the total. The "no total" case above fails because the 32-bit field is
  // empty there too.
  good.TotalSectors16 = 0;
  good.TotalSectors32 = 720;
  EXPECT_TRUE(HasValidBootParams(good)) << "a 32-bit total";
  // FAT allows F0h and F8h to FFh, so F0h passes although F7h was refused above.
  good.MediaDescriptor = 0xF0;
  EXPECT_TRUE(HasValidBootParams(good)) << "media F0h";
}

}  // namespace

}  // namespace kestra
