// ImageDisk files: written by libdsk from mtools images of every floppy
// size, and by the tests' own writer with interleave, maps, size tables,
// compressed, deleted and error records, which libdsk reads back too; then
// damaged ones, each refused or read with its damaged sectors.
#include "formats/imagedisk.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "disk/byte_source.h"
#include "tests/formats/floppy_images.h"
#include "tests/formats/sector_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/sector_disk_builder.h"

namespace kestra {

namespace {

// Checks ReadImageDisk and LooksLikeImageDisk against files made by libdsk or by BuildImageDisk.
// In the table-driven tests, MakeFilledImage gives the plain bytes, these become an ImageDisk
// file, and the reader's bytes, damage list or refusal text is compared with what the case
// expects. For the tests' own files, TracksOf cuts the plain image into tracks, and a case edits
// either those tracks or the finished bytes. The form and damage tests also have libdsk read the
// built file, so that a mistake shared by writer and reader would show. The last two tests make
// their input in memory and need no outside tools.
class LibdskImageDiskTest : public TempDirTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(LibdskImageDiskTest, GivesBackTheSourceImage) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  const WriterCase& c = GetParam();
  const Bytes plain = MakeFilledImage("source.img", c.kilobytes);
  // The conversion must succeed before disk.imd is read back, so a failure here ends the test.
  ASSERT_TRUE(Dsktrans("source.img", "raw", "disk.imd", "imd", c.comment));
  const Bytes file = ReadFileBytes("disk.imd");
  ASSERT_TRUE(LooksLikeImageDisk(file));

  MemorySource source(file);
  const DiskReading reading = ReadImageDisk(source);
  // ASSERT rather than EXPECT: the lines below dereference the image, which a refused file does
  // not have.
  ASSERT_TRUE(reading.image) << reading.refusal;
  EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "");
  EXPECT_TRUE(reading.image->damaged.empty());
  // A case without a comment expects an empty string from the reader.
  EXPECT_EQ(reading.image->comment, c.comment.value_or(""));
  // Ties the reported geometry to the byte count: for 360 KB, 720 sectors of 512 bytes make
  // 368,640.
  EXPECT_EQ(reading.image->geometry.Sectors() * 512u, plain.size());
}

INSTANTIATE_TEST_SUITE_P(EverySize, LibdskImageDiskTest, ::testing::ValuesIn(WriterCases()),
                         CaseName<WriterCase>);

// Files of the tests' own writer, in every form it knows.
struct FormCase {
  std::string title;
  std::string kilobytes;
  // Handed to TracksOf to set the order of sectors within a track. The plain image expected back
  // does not depend on it.
  int interleave;
  ImdOptions options;
};

class ImageDiskFormTest : public TempDirTest, public ::testing::WithParamInterface<FormCase> {};

// Sectors lie in the file in interleaved order, but both readers must give them back by sector
// number, equal to the plain image.
TEST_P(ImageDiskFormTest, IsReadInLogicalOrderAsLibdskReadsIt) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  const FormCase& c = GetParam();
  const Bytes plain = MakeFilledImage("source.img", c.kilobytes);
  const Bytes file = BuildImageDisk(TracksOf(plain, c.interleave), c.options);
  // Tests the writer before the reader: if libdsk does not get the source back, the built file is
  // wrong and a result from ReadImageDisk would mean nothing.
  ASSERT_EQ(FirstDifference(LibdskPlain(file, "imd"), plain), "") << "libdsk reads it otherwise";

  const DiskReading reading = ReadImageDisk(file);
  ASSERT_TRUE(reading.image) << reading.refusal;
  EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "");
  EXPECT_TRUE(reading.image->damaged.empty());
  EXPECT_EQ(reading.image->comment, c.options.comment);
}

// Packs the writer's switches into one expression for the case tables. Mode 5 and an empty comment
// are the defaults, so a case names them only where they matter.
ImdOptions Options(bool compress, bool cylinder_map, bool head_map, bool size_table,
                   std::uint8_t mode = 5, std::string comment = "") {
  ImdOptions options;
  options.compress = compress;
  options.cylinder_map = cylinder_map;
  options.head_map = head_map;
  options.size_table = size_table;
  options.mode = mode;
  options.comment = std::move(comment);
  return options;
}

// The cases spread the optional parts of the format over different disk sizes: maps and a size
// table alter what lies between a track header and its records, and compression alters the record
// lengths. The comment with a line break in it must come back byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Forms, ImageDiskFormTest,
    ::testing::Values(
        FormCase{"interleave 3 compressed", "1440", 3, Options(true, false, false, false)},
        FormCase{"interleave 2 uncompressed", "360", 2, Options(false, false, false, false)},
        FormCase{"skew 5 with cylinder map", "720", 5, Options(true, true, false, false)},
        FormCase{"head map", "1200", 1, Options(true, false, true, false)},
        FormCase{"both maps and a size table", "160", 4, Options(true, true, true, true)},
        FormCase{"mode 4 with a comment", "180", 1,
                 Options(true, false, false, false, 4, "two\r\nlines")},
        FormCase{"mode 3", "2880", 7, Options(true, false, false, false, 3)}),
    CaseName<FormCase>);

// A 360 KB disk whose tracks a case changes; the plain image the reader must
// give (the source's, changed as the case says) and the damage it reports.
struct DamageCase {
  std::string title;
  // Edits the tracks before the file is written, so the result is still laid out by the writer and
  // differs from a sound disk just where the case says.
  std::function<void(std::vector<BuiltTrack>&)> change;
  // Null when the reader should still give the source bytes, as for a sector whose data is stored
  // but marked bad.
  std::function<void(Bytes&)> expected_change;  // of the source image
  // Cylinder, head, sector number and flags of each damaged sector. Flags may be combined with |,
  // and the list is compared as a whole, so its order counts.
  std::vector<std::tuple<int, int, int, int>> damaged;
  // Sectors of which libdsk takes another copy than the first sound one.
  std::set<std::size_t> libdsk_differs = {};
};

class ImageDiskDamageTest : public TempDirTest, public ::testing::WithParamInterface<DamageCase> {};

// Sector s (from 1) of cylinder c, head h of a 360 KB disk.
std::size_t At(int c, int h, int s) {
  // A cylinder holds 2 * 9 = 18 sectors and numbers start at 1, hence the - 1. Cylinder 5, head 0,
  // sector 2 is (90 + 0 + 1) * 512 = byte 46,592.
  return (static_cast<std::size_t>(c) * 18 + static_cast<std::size_t>(h) * 9 +
          static_cast<std::size_t>(s) - 1) *
         512;
}
// Applies to the expected image what the reader must give for a sector with no stored data: 512
// zeros in its place, so that later sectors keep their offsets.
void Zero(Bytes& image, int c, int h, int s) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(At(c, h, s)), 512, 0);
}
// Finds a sector by its number, not its position in the track. The reference points into tracks,
// so assigning through it changes the disk to be built; adding or erasing sectors or tracks may
// invalidate it.
BuiltSector& Sector(std::vector<BuiltTrack>& tracks, int c, int h, int s) {
  for (BuiltTrack& track : tracks) {
    if (track.cylinder != c || track.head != h) continue;
    for (BuiltSector& sector : track.sectors) {
      if (sector.number == s) return sector;
    }
  }
  // A mistyped case stops here instead of quietly testing an unchanged disk.
  throw std::logic_error("no such sector");
}

TEST_P(ImageDiskDamageTest, KeepsWhatIsStoredAndNamesTheDamagedSectors) {
  SKIP_WITHOUT_MTOOLS();
  const DamageCase& c = GetParam();
  // A fill of 0.9 puts varied bytes in 331,776 of the 368,640 bytes, so a zeroed or misplaced
  // sector in that part differs from what belongs there.
  const Bytes plain = MakeFilledImage("source.img", "360", 0.9);
  std::vector<BuiltTrack> tracks = TracksOf(plain);
  c.change(tracks);
  const Bytes file = BuildImageDisk(tracks);

  const DiskReading reading = ReadImageDisk(file);
  ASSERT_TRUE(reading.image) << reading.refusal;
  Bytes expected = plain;
  // Calling an empty std::function would throw, so cases with nullptr are passed over and the
  // source stands as it is.
  if (c.expected_change) c.expected_change(expected);
  EXPECT_EQ(FirstDifference(reading.image->bytes, expected), "");
  // Checked apart from the bytes: a sector read with an error keeps its stored data, so the
  // comparison above cannot tell it from a good one.
  EXPECT_EQ(Damage(*reading.image), c.damaged);

  // libdsk agrees on every sector it can read.
  if (MissingDsktrans().empty()) {
    // Collects the sector indexes to leave out of the comparison: those the case lists, where
    // libdsk picks another copy, and those the reader reported as damaged.
    std::set<std::size_t> unreadable = c.libdsk_differs;
    for (const DamagedSector& d : reading.image->damaged) {
      unreadable.insert(SectorIndex(reading.image->geometry, d));
    }
    EXPECT_EQ(DifferenceOutside(LibdskPlain(file, "imd"), expected, unreadable), "");
  }
}

// The cases set the ImageDisk record type by hand: 0 is a sector with no data, 3 deleted data, 5
// data read with an error and 7 both. Where the type has data, the stored bytes must still come
// through beside the flag.
INSTANTIATE_TEST_SUITE_P(
    Damage, ImageDiskDamageTest,
    ::testing::Values(DamageCase{"read with an error",
                                 [](auto& tracks) { Sector(tracks, 3, 1, 4).imd_record = 5; },
                                 nullptr,
                                 {{3, 1, 4, kSectorCrcError}}},
                      DamageCase{"deleted data",
                                 [](auto& tracks) { Sector(tracks, 0, 0, 9).imd_record = 3; },
                                 nullptr,
                                 {{0, 0, 9, kSectorDeleted}}},
                      DamageCase{"deleted data read with an error",
                                 [](auto& tracks) { Sector(tracks, 39, 1, 1).imd_record = 7; },
                                 nullptr,
                                 {{39, 1, 1, kSectorDeleted | kSectorCrcError}}},
                      DamageCase{"compressed and read with an error",
                                 [](auto& tracks) {
                                   BuiltSector& s = Sector(tracks, 5, 0, 2);
                                   // One repeated byte lets the writer store the sector as a
                                   // compressed record, so this covers the error flag and the
                                   // expansion of the fill byte together.
                                   std::fill(s.data.begin(), s.data.end(), 0x5A);
                                   s.imd_record = 5;  // the writer makes it 6
                                 },
                                 [](Bytes& image) {
                                   std::fill_n(
                                       image.begin() + static_cast<std::ptrdiff_t>(At(5, 0, 2)),
                                       512, 0x5A);
                                 },
                                 {{5, 0, 2, kSectorCrcError}}},
                      DamageCase{"unavailable",
                                 [](auto& tracks) { Sector(tracks, 2, 0, 5).imd_record = 0; },
                                 [](Bytes& image) { Zero(image, 2, 0, 5); },
                                 {{2, 0, 5, kSectorMissing}}},
                      DamageCase{"left out of its track",
                                 [](auto& tracks) {
                                   // Tracks run by cylinder and then head, so cylinder c, head h
                                   // is at 2 * c + h; index 15 is cylinder 7, head 1. Position 3
                                   // there holds sector 4.
                                   auto& sectors = tracks[2 * 7 + 1].sectors;
                                   sectors.erase(sectors.begin() + 3);
                                 },
                                 [](Bytes& image) { Zero(image, 7, 1, 4); },
                                 {{7, 1, 4, kSectorMissing}}},
                      DamageCase{"a whole track left out",
                                 [](auto& tracks) { tracks.erase(tracks.begin() + 2 * 10); },
                                 [](Bytes& image) {
                                   // The nine sectors lie together from byte 180 * 512 = 92,160.
                                   // The remaining tracks still show 40 cylinders, 2 heads and 9
                                   // sectors, so the gap is reported as missing sectors and not
                                   // refused.
                                   for (int s = 1; s <= 9; ++s) Zero(image, 10, 0, s);
                                 },
                                 {{10, 0, 1, kSectorMissing},
                                  {10, 0, 2, kSectorMissing},
                                  {10, 0, 3, kSectorMissing},
                                  {10, 0, 4, kSectorMissing},
                                  {10, 0, 5, kSectorMissing},
                                  {10, 0, 6, kSectorMissing},
                                  {10, 0, 7, kSectorMissing},
                                  {10, 0, 8, kSectorMissing},
                                  {10, 0, 9, kSectorMissing}}},
                      // Two copies of one sector: the first without an error wins.
                      DamageCase{"a bad copy, then a good one",
                                 [](auto& tracks) {
                                   // Index 4 is cylinder 2, head 0. Its sector 1 has index 2 * 18
                                   // = 36 in the image, which is the number given below for
                                   // libdsk.
                                   auto& sectors = tracks[4].sectors;
                                   BuiltSector bad = sectors[0];
                                   bad.imd_record = 5;
                                   std::fill(bad.data.begin(), bad.data.end(), 0xEE);
                                   // Placed in front, the bad copy is met first. The sound one
                                   // after it must replace it, leaving neither 0xEE bytes nor a
                                   // damage entry.
                                   sectors.insert(sectors.begin(), bad);
                                 },
                                 nullptr,
                                 {},
                                 {36}},
                      DamageCase{"a good copy, then another",
                                 [](auto& tracks) {
                                   auto& sectors = tracks[4].sectors;
                                   BuiltSector other = sectors[0];
                                   std::fill(other.data.begin(), other.data.end(), 0xEE);
                                   // Appended after a sound copy, this one must be ignored
                                   // although it is sound too; 0xEE in the result would mean that
                                   // the last copy won.
                                   sectors.push_back(other);
                                 },
                                 nullptr,
                                 {}},
                      DamageCase{"two bad copies",
                                 [](auto& tracks) {
                                   auto& sectors = tracks[4].sectors;
                                   // Set before the copy is taken, so both carry the error. With
                                   // no sound copy the first one's bytes stay, and the sector is
                                   // reported once, not twice.
                                   sectors[0].imd_record = 5;
                                   BuiltSector other = sectors[0];
                                   std::fill(other.data.begin(), other.data.end(), 0xEE);
                                   sectors.push_back(other);
                                 },
                                 nullptr,
                                 {{2, 0, 1, kSectorCrcError}}},
                      DamageCase{"an unavailable copy, then a good one",
                                 [](auto& tracks) {
                                   auto& sectors = tracks[4].sectors;
                                   BuiltSector none = sectors[0];
                                   // A copy without data must not settle the sector as missing:
                                   // the good one behind it still supplies the bytes.
                                   none.imd_record = 0;
                                   sectors.insert(sectors.begin(), none);
                                 },
                                 nullptr,
                                 {},
                                 {36}}),
    CaseName<DamageCase>);

// Files no reader should take whole: each refused with its reason.
struct RefusalCase {
  std::string title;
  // Returns the complete file to be read. It may edit tracks before building or single bytes
  // afterwards, the latter for values put directly into the track header or record.
  std::function<Bytes(const Bytes& plain)> make;
  std::string reason;
};

class ImageDiskRefusalTest : public TempDirTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ImageDiskRefusalTest, SaysWhy) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = MakeFilledImage("source.img", "360");
  const DiskReading reading = ReadImageDisk(GetParam().make(plain));
  // The whole text is compared, so a file refused for some other reason than the intended one
  // fails the test.
  EXPECT_EQ(Describe(reading), "refused: " + GetParam().reason);
}

// Builds with compression off and the comment "note", which fixes the offsets the cases patch: the
// first track is at kFirstTrack, and its records have their full 512 bytes of data. Pass an empty
// lambda for an unchanged disk.
Bytes Built(const Bytes& plain, const std::function<void(std::vector<BuiltTrack>&)>& change) {
  std::vector<BuiltTrack> tracks = TracksOf(plain);
  change(tracks);
  return BuildImageDisk(tracks, Options(false, false, false, false, 5, "note"));
}

// Takes its own copy, so the caller's file stays whole. The size should not exceed the file's,
// since resize would then add zeros instead of cutting.
Bytes Cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

// The header line, "note" and 1Ah: the first track starts here.
constexpr std::size_t kFirstTrack = 31 + 4 + 1;

// The cuts step through the start of the file. 35 bytes lose the 1Ah that ends the comment, 39
// leave three of the five header bytes, and 43 leave the header and two of the nine sector
// numbers. Exactly 36 end cleanly before the first track, which gives "no sectors" and not a cut
// track.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ImageDiskRefusalTest,
    ::testing::Values(
        RefusalCase{
            "no end of comment",
            [](const Bytes& p) { return Cut(Built(p, [](auto& /*tracks*/) {}), kFirstTrack - 1); },
            "the file ends inside its comment"},
        RefusalCase{
            "cut in a track header",
            [](const Bytes& p) { return Cut(Built(p, [](auto& /*tracks*/) {}), kFirstTrack + 3); },
            "the file ends inside a track"},
        RefusalCase{
            "cut in the numbering map",
            [](const Bytes& p) { return Cut(Built(p, [](auto& /*tracks*/) {}), kFirstTrack + 7); },
            "the file ends inside a track"},
        RefusalCase{"cut in a sector",
                    [](const Bytes& p) {
                      const Bytes whole = Built(p, [](auto& /*tracks*/) {});
                      // The last record is a type byte and 512 data bytes; taking 100 off leaves
                      // 413 of its 513.
                      return Cut(whole, whole.size() - 100);
                    },
                    "the file ends inside a track"},
        RefusalCase{"sectors of 256 bytes",
                    [](const Bytes& p) {
                      return Built(p, [](auto& tracks) {
                        // The header gives one size code for the track, so all its sectors change
                        // together. Code 1 means 128 << 1 = 256 bytes, and the data is shortened
                        // to match.
                        for (BuiltSector& s : tracks[0].sectors) {
                          s.size_code = 1;
                          s.data.resize(256);
                        }
                      });
                    },
                    "sectors of 256 bytes"},
        RefusalCase{"ten sectors a track",
                    [](const Bytes& p) {
                      return Built(p, [](auto& tracks) {
                        // Index 3 is cylinder 1, head 1. A tenth sector on this one track is
                        // enough to raise the sectors per track of the whole disk to 10.
                        BuiltSector extra = tracks[3].sectors[0];
                        extra.number = 10;
                        tracks[3].sectors.push_back(extra);
                      });
                    },
                    "tracks do not make a FAT12 floppy (40 cylinders, 2 heads, 10 sectors a "
                    "track)"},
        RefusalCase{"a 41st cylinder",
                    [](const Bytes& p) {
                      return Built(p, [](auto& tracks) {
                        // A copy of cylinder 39, head 1, renumbered to 40. That one side alone
                        // makes the disk count as 41 cylinders.
                        BuiltTrack extra = tracks.back();
                        extra.cylinder = 40;
                        tracks.push_back(extra);
                      });
                    },
                    "tracks do not make a FAT12 floppy (41 cylinders, 2 heads, 9 sectors a "
                    "track)"},
        RefusalCase{"a sector numbered 0",
                    [](const Bytes& p) {
                      // Index 6 is cylinder 3, head 0. Floppy sectors count from 1, so number 0
                      // has no place in the image.
                      return Built(p, [](auto& tracks) { tracks[6].sectors[2].number = 0; });
                    },
                    "a sector numbered 0"},
        RefusalCase{"mode 6",
                    [](const Bytes& p) {
                      Bytes file = Built(p, [](auto& /*tracks*/) {});
                      // The mode is the first byte of the track header. 6 is the first value past
                      // the modes 0 to 5 that are read.
                      file[kFirstTrack] = 6;
                      return file;
                    },
                    "a track of unknown mode 6"},
        RefusalCase{"head 2",
                    [](const Bytes& p) {
                      Bytes file = Built(p, [](auto& /*tracks*/) {});
                      // The third header byte is the head. Its two top bits announce the cylinder
                      // and head maps, so a plain 2 changes the head number without announcing a
                      // map.
                      file[kFirstTrack + 2] = 2;
                      return file;
                    },
                    "a track on head 2"},
        RefusalCase{"size code 7",
                    [](const Bytes& p) {
                      Bytes file = Built(p, [](auto& /*tracks*/) {});
                      // The fifth header byte is the size code, the last one before the numbering
                      // map.
                      file[kFirstTrack + 4] = 7;
                      return file;
                    },
                    "sector size code 7"},
        RefusalCase{"record type 9",
                    [](const Bytes& p) {
                      Bytes file = Built(p, [](auto& /*tracks*/) {});
                      // Skips the five header bytes and the nine sector numbers, landing on byte
                      // 36 + 14 = 50.
                      file[kFirstTrack + 5 + 9] = 9;  // the first sector's record
                      return file;
                    },
                    "a sector record of unknown type 9"},
        // The last track, all zeros: nine records 02 00 after its header
        // and map; one sector more takes a record from them for its number.
        RefusalCase{"a track that claims a sector more",
                    [](const Bytes& p) {
                      std::vector<BuiltTrack> tracks = TracksOf(p);
                      for (BuiltSector& s : tracks.back().sectors) {
                        std::fill(s.data.begin(), s.data.end(), 0);
                      }
                      Bytes file = BuildImageDisk(tracks);
                      // The track takes the last 5 + 9 + 18 = 32 bytes, and its fourth byte is the
                      // sector count. With 10 the map swallows the first 02; the 17 bytes left
                      // then read as one 00 record and eight 02 00 records, nine in all, and the
                      // tenth meets the end of the file.
                      file[file.size() - (5 + 9 + 9 * 2) + 3] = 10;
                      return file;
                    },
                    "the file ends inside a track"},
        RefusalCase{
            "only the header",
            [](const Bytes& p) { return Cut(Built(p, [](auto& /*tracks*/) {}), kFirstTrack); },
            "no sectors"},
        RefusalCase{"no signature",
                    [](const Bytes& p) {
                      Bytes file = Built(p, [](auto& /*tracks*/) {});
                      // Replaces the space that ends the signature "IMD ", leaving the three
                      // letters intact.
                      file[3] = '_';
                      return file;
                    },
                    "no ImageDisk header"}),
    CaseName<RefusalCase>);

// The mode (data rate and recording) says how to write the disk again; the
// sectors are the same whatever it is.
TEST(ImageDiskModeTest, EveryModeIsRead) {
  // A blank 360 KB image with its boot sector fields set by hand: 40 cylinders * 2 heads * 9
  // sectors = 720 sectors, or 368,640 bytes.
  Bytes plain(368640, 0);
  plain[24] = 9;  // sectors per track
  plain[26] = 2;  // heads
  // The total sector count is stored low byte first: 720 is 02D0h, so D0 and then 02.
  plain[19] = 720 & 0xFF;
  plain[20] = 720 >> 8;
  for (std::uint8_t mode = 0; mode <= 5; ++mode) {
    ImdOptions options;
    options.mode = mode;
    const DiskReading reading = ReadImageDisk(BuildImageDisk(TracksOf(plain), options));
    // int{mode} prints the number; a std::uint8_t would be streamed as a character.
    ASSERT_TRUE(reading.image) << "mode " << int{mode} << ": " << reading.refusal;
    EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "") << "mode " << int{mode};
  }
}

TEST(ImageDiskProbeTest, LooksAtTheSignatureOnly) {
  const std::string imd = "IMD ";
  // The four signature bytes are enough by themselves, with no version, comment or track behind
  // them.
  EXPECT_TRUE(LooksLikeImageDisk(Bytes(imd.begin(), imd.end())));
  // Covers input shorter than the signature, down to none at all, as well as a wrong fourth byte
  // and lower case.
  for (const std::string other : {"IMD", "IMDX", "imd ", "TD\x00", ""}) {
    EXPECT_FALSE(LooksLikeImageDisk(Bytes(other.begin(), other.end()))) << other;
  }
}

}  // namespace

}  // namespace kestra
