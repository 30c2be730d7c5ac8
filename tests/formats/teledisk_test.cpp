// TeleDisk files: normal ones written by libdsk from mtools images of every
// floppy size; advanced compression by the tests' own writer and LZHUF
// encoder, each first read back by libdsk; comments, duplicate, deleted,
// left-out and damaged sectors; then damaged files, each refused with its
// reason.
#include "formats/teledisk.h"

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
#include "tests/support/lzhuf_encoder.h"
#include "tests/support/sector_disk_builder.h"

namespace kestra {

namespace {

// Builds TeleDisk files from plain floppy images and checks that the reader gives the image back,
// or refuses with the expected words. Good files come from libdsk's writer, or from TracksOf,
// ChooseTdEncodings and BuildTeleDisk in that order, and go to ReadTeleDisk. A case alters the
// tracks between the last two steps, so that its flags, encodings and lengths reach the file as it
// set them. Many refusal cases change the finished bytes instead; WithHeaderByte then renews the
// header's checksum, since the reader would otherwise stop there and not reach the fault in
// question.
class LibdskTeleDiskTest : public TempDirTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(LibdskTeleDiskTest, GivesBackTheSourceImage) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  const WriterCase& c = GetParam();
  const Bytes plain = MakeFilledImage("source.img", c.kilobytes);
  // The comment is optional: one set of cases has libdsk write a comment block, the other leaves
  // it out.
  ASSERT_TRUE(Dsktrans("source.img", "raw", "disk.td0", "tele", c.comment));
  const Bytes file = ReadFileBytes("disk.td0");
  ASSERT_TRUE(LooksLikeTeleDisk(file));

  MemorySource source(file);
  const DiskReading reading = ReadTeleDisk(source);
  // Stops the test with the reader's own reason, because the image is dereferenced from here on.
  ASSERT_TRUE(reading.image) << reading.refusal;
  EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "");
  EXPECT_TRUE(reading.image->damaged.empty());
  // The reader makes no difference between no comment and an empty one: both give an empty string.
  EXPECT_EQ(reading.image->comment, c.comment.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(EverySize, LibdskTeleDiskTest, ::testing::ValuesIn(WriterCases()),
                         CaseName<WriterCase>);

// Advanced compression: libdsk reads the encoder's file to the source image
// before the reader is asked.
class AdvancedTeleDiskTest : public TempDirTest,
                             public ::testing::WithParamInterface<WriterCase> {};

TEST_P(AdvancedTeleDiskTest, LibdskAndTheReaderGiveBackTheSourceImage) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  const WriterCase& c = GetParam();
  const Bytes plain = MakeFilledImage("source.img", c.kilobytes);
  std::vector<BuiltTrack> tracks = TracksOf(plain, 2);
  // Has to come before BuildTeleDisk, which writes each sector in the encoding its td_encoding
  // names.
  ChooseTdEncodings(tracks);
  TdOptions options;
  options.advanced = true;
  options.comment = c.comment;
  const Bytes file = BuildTeleDisk(tracks, options);
  // An ASSERT, so that a file libdsk reads otherwise ends the test here: a failure further down
  // then points at the reader and not at the tests' encoder.
  ASSERT_EQ(FirstDifference(LibdskPlain(file, "tele"), plain), "") << "libdsk reads it otherwise";

  const DiskReading reading = ReadTeleDisk(file);
  ASSERT_TRUE(reading.image) << reading.refusal;
  EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "");
  EXPECT_TRUE(reading.image->damaged.empty());
  EXPECT_EQ(reading.image->comment, c.comment.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(EverySize, AdvancedTeleDiskTest, ::testing::ValuesIn(WriterCases()),
                         CaseName<WriterCase>);

// A 360 KB disk whose tracks a case changes, written normal and advanced.
struct SectorCase {
  std::string title;
  // Applied to the tracks after their encodings are chosen and before the file is built.
  std::function<void(std::vector<BuiltTrack>&)> change;
  // Null when the reader should still give the source image unchanged, as for a sector with a CRC
  // error whose data is kept.
  std::function<void(Bytes&)> expected_change;  // of the source image
  // Cylinder, head, sector and fault bits, as Damage lists them. The vectors are compared whole,
  // so the order counts too.
  std::vector<std::tuple<int, int, int, int>> damaged;
  // Sectors marked as not allocated are counted here and do not appear among the damaged ones.
  std::size_t unallocated = 0;
  std::set<std::size_t> libdsk_differs = {};  // sectors libdsk reads otherwise
  bool libdsk_reads = true;                   // false: libdsk refuses the file
};

// Byte offset on a 360 KB disk with 9 sectors a track and 18 a cylinder. Sectors count from 1,
// cylinders and heads from 0: At(3, 1, 4) is (54 + 9 + 3) × 512 = 33792.
std::size_t At(int c, int h, int s) {
  return (static_cast<std::size_t>(c) * 18 + static_cast<std::size_t>(h) * 9 +
          static_cast<std::size_t>(s) - 1) *
         512;
}
void Zero(Bytes& image, int c, int h, int s) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(At(c, h, s)), 512, 0);
}
// Returns a reference into the vector, which inserting or erasing sectors of that track can leave
// dangling. With duplicates the first copy is found. A wrong address in a case throws, so it
// cannot pass unnoticed as a change that did nothing.
BuiltSector& Sector(std::vector<BuiltTrack>& tracks, int c, int h, int s) {
  for (BuiltTrack& track : tracks) {
    if (track.cylinder != c || track.head != h) continue;
    for (BuiltSector& sector : track.sectors) {
      if (sector.number == s) return sector;
    }
  }
  throw std::logic_error("no such sector");
}

class TeleDiskSectorTest : public TempDirTest,
                           public ::testing::WithParamInterface<std::tuple<SectorCase, bool>> {};

TEST_P(TeleDiskSectorTest, KeepsWhatIsStoredAndNamesTheDamagedSectors) {
  SKIP_WITHOUT_MTOOLS();
  const auto& [c, advanced] = GetParam();
  const Bytes plain = MakeFilledImage("source.img", "360", 0.9);
  std::vector<BuiltTrack> tracks = TracksOf(plain);
  ChooseTdEncodings(tracks);
  // After ChooseTdEncodings, which could otherwise replace an encoding the case sets itself.
  c.change(tracks);
  TdOptions options;
  options.advanced = advanced;
  // The length is given because the text holds zero bytes and a plain literal would end at the
  // first: 8 + 1 + 8 + 1 = 18. The reader turns the inner zero into a line break and drops the
  // last one.
  options.comment = std::string("line one\0line two\0", 18);
  const Bytes file = BuildTeleDisk(tracks, options);

  const DiskReading reading = ReadTeleDisk(file);
  ASSERT_TRUE(reading.image) << reading.refusal;
  Bytes expected = plain;
  // An empty std::function must not be called, and here it means that nothing changes.
  if (c.expected_change) c.expected_change(expected);
  EXPECT_EQ(FirstDifference(reading.image->bytes, expected), "");
  EXPECT_EQ(Damage(*reading.image), c.damaged);
  EXPECT_EQ(reading.image->unallocated_sectors, c.unallocated);
  EXPECT_EQ(reading.image->comment, "line one\nline two");

  // The cross-check runs only where dsktrans is installed; the checks above need only mtools.
  if (MissingDsktrans().empty() && c.libdsk_reads) {
    // Starts with the sectors the case names and adds those the reader reported as damaged.
    // Outside this set libdsk must agree byte for byte.
    std::set<std::size_t> unreadable = c.libdsk_differs;
    for (const DamagedSector& d : reading.image->damaged) {
      unreadable.insert(SectorIndex(reading.image->geometry, d));
    }
    EXPECT_EQ(DifferenceOutside(LibdskPlain(file, "tele"), expected, unreadable), "");
  }
}

std::vector<SectorCase> SectorCases() {
  return {
      {"read with a CRC error",
       [](auto& tracks) { Sector(tracks, 3, 1, 4).td_flags = 0x02; },
       nullptr,
       {{3, 1, 4, kSectorCrcError}}},
      {"deleted data",
       [](auto& tracks) { Sector(tracks, 0, 0, 9).td_flags = 0x04; },
       nullptr,
       {{0, 0, 9, kSectorDeleted}}},
      {"an ID without data",
       [](auto& tracks) { Sector(tracks, 2, 0, 5).td_flags = 0x20; },
       [](Bytes& image) { Zero(image, 2, 0, 5); },
       {{2, 0, 5, kSectorMissing}}},
      // Left out as unused by the file system: zeros, and no damage.
      {"not allocated",
       [](auto& tracks) {
         // The whole track is marked, which gives the nine unallocated sectors expected below.
         // They are sectors 549 to 557 of the image, and libdsk fills them otherwise.
         for (int s = 1; s <= 9; ++s) Sector(tracks, 30, 1, s).td_flags = 0x10;
       },
       [](Bytes& image) {
         for (int s = 1; s <= 9; ++s) Zero(image, 30, 1, s);
       },
       {},
       9,
       {At(30, 1, 1) / 512, At(30, 1, 2) / 512, At(30, 1, 3) / 512, At(30, 1, 4) / 512,
        At(30, 1, 5) / 512, At(30, 1, 6) / 512, At(30, 1, 7) / 512, At(30, 1, 8) / 512,
        At(30, 1, 9) / 512}},
      {"left out of its track",
       [](auto& tracks) {
         // Tracks run by cylinder and then head, so 2 × 7 + 1 is cylinder 7, head 1. Erasing the
         // fourth entry removes sector 4, which the reader must notice from the gap alone.
         auto& sectors = tracks[2 * 7 + 1].sectors;
         sectors.erase(sectors.begin() + 3);
       },
       [](Bytes& image) { Zero(image, 7, 1, 4); },
       {{7, 1, 4, kSectorMissing}}},
      {"data that does not fill its sector",
       [](auto& tracks) {
         BuiltSector& s = Sector(tracks, 9, 0, 3);
         // Encoding 0 stores the bytes as they are, so the 500 left by the next line go into the
         // file as 500. The reader must drop them all and give a sector of zeros, not a partly
         // filled one.
         s.td_encoding = 0;
         s.data.resize(500);
       },
       [](Bytes& image) { Zero(image, 9, 0, 3); },
       {{9, 0, 3, kSectorBadData}},
       0,
       {},
       false},
      // The duplicate flag: the first copy without an error wins.
      {"a duplicate after a copy with a CRC error",
       [](auto& tracks) {
         auto& sectors = tracks[4].sectors;
         // Copied before the flags change, so that the bad copy gets the CRC error alone and the
         // sound one the duplicate flag alone.
         BuiltSector bad = sectors[0];
         bad.td_flags = 0x02;
         std::fill(bad.data.begin(), bad.data.end(), 0xEE);
         sectors[0].td_flags = 0x01;
         // In front, so the reader meets the bad copy first and must replace it when the sound one
         // comes. Track 4 is cylinder 2, head 0, which makes its first sector number 36 of the
         // image, the one libdsk may read otherwise.
         sectors.insert(sectors.begin(), bad);
       },
       nullptr,
       {},
       0,
       {36}},
      {"a duplicate of a sound copy",
       [](auto& tracks) {
         auto& sectors = tracks[4].sectors;
         BuiltSector other = sectors[0];
         std::fill(other.data.begin(), other.data.end(), 0xEE);
         other.td_flags = 0x01;
         // The reverse order: the sound copy is already there when the duplicate comes, so none of
         // the EEh bytes may show.
         sectors.push_back(other);
       },
       nullptr,
       {}},
  };
}

// The parameter is a tuple of case and compression, so the name is put together here. The suffix
// keeps the two runs of a case apart, and other characters become underscores because gtest takes
// only letters, digits and underscores.
std::string SectorCaseName(const ::testing::TestParamInfo<std::tuple<SectorCase, bool>>& info) {
  std::string name = std::get<0>(info.param).title + (std::get<1>(info.param) ? " advanced" : "");
  for (char& c : name) {
    // The cast matters: std::isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Each of the eight cases runs with and without advanced compression, which makes sixteen tests.
INSTANTIATE_TEST_SUITE_P(Sectors, TeleDiskSectorTest,
                         ::testing::Combine(::testing::ValuesIn(SectorCases()), ::testing::Bool()),
                         SectorCaseName);

// Sector data in every encoding, a pattern of several runs too (libdsk reads
// only one run; the format allows more).
TEST(TeleDiskEncodingTest, EveryEncodingGivesTheSector) {
  // A 160 KB disk made by hand, so this test runs without mtools. The BPB fields set below give 8
  // sectors a track, 1 head and 320 sectors in all, hence 40 tracks.
  Bytes plain(163840, 0);
  plain[24] = 8;
  plain[26] = 1;
  plain[19] = 320 & 0xFF;
  // The total is little-endian: 320 is 0140h, so byte 19 holds 40h and byte 20 holds 01h.
  plain[20] = 320 >> 8;
  for (std::size_t i = 512; i < plain.size(); ++i) {
    // Of every 35 bytes, 7 change from one to the next and the other 28 hold a value that lasts
    // for 64 bytes. Each sector thus mixes runs with changing data and cannot be stored as one
    // repeated pattern.
    plain[i] = static_cast<std::uint8_t>((i / 7) % 5 == 0 ? i : i / 64);
  }
  for (std::uint8_t encoding = 0; encoding <= 2; ++encoding) {
    std::vector<BuiltTrack> tracks = TracksOf(plain);
    for (BuiltTrack& track : tracks) {
      // Forced on every sector in place of ChooseTdEncodings, so that each encoding has to carry
      // the whole disk.
      for (BuiltSector& sector : track.sectors) sector.td_encoding = encoding;
    }
    const DiskReading reading = ReadTeleDisk(BuildTeleDisk(tracks));
    ASSERT_TRUE(reading.image) << "encoding " << int{encoding} << ": " << reading.refusal;
    EXPECT_EQ(FirstDifference(reading.image->bytes, plain), "") << "encoding " << int{encoding};
    EXPECT_TRUE(reading.image->damaged.empty());
  }
}

// Files no reader should take whole: each refused with its reason.
struct RefusalCase {
  std::string title;
  std::function<Bytes(const Bytes& plain)> make;
  // The full refusal text, compared word for word; changing a message in the reader means changing
  // it here.
  std::string reason;
};

class TeleDiskRefusalTest : public TempDirTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TeleDiskRefusalTest, SaysWhy) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = MakeFilledImage("source.img", "360");
  const Bytes file = GetParam().make(plain);
  MemorySource source(file);
  // Describe turns a file that was accepted into "an image", so an unexpected success shows up as
  // a plain difference of text.
  EXPECT_EQ(Describe(ReadTeleDisk(source)), "refused: " + GetParam().reason);
}

// With the comment, the first track starts at kFirstTrack; without it, right after the 12-byte
// header. Cases that patch bytes by offset depend on which of the two they ask for.
Bytes Built(const Bytes& plain, const std::function<void(std::vector<BuiltTrack>&)>& change,
            bool advanced = false, bool comment = true) {
  std::vector<BuiltTrack> tracks = TracksOf(plain);
  ChooseTdEncodings(tracks);
  change(tracks);
  TdOptions options;
  options.advanced = advanced;
  if (comment) options.comment = "note";
  return BuildTeleDisk(tracks, options);
}

void NoChange(std::vector<BuiltTrack>& /*tracks*/) {}

Bytes Cut(Bytes file, std::size_t size) {
  // The size must not exceed the file's, as resize would then add zeros and cut nothing.
  file.resize(size);
  return file;
}

// The header again, with its CRC, after byte at was set to value.
Bytes WithHeaderByte(Bytes file, std::size_t at, std::uint8_t value) {
  file[at] = value;
  // Taken after the byte is set. The CRC covers the first ten bytes and is stored low byte first
  // in the two that follow.
  const std::uint16_t crc = TdCrc(std::span(file).first(10));
  file[10] = static_cast<std::uint8_t>(crc & 0xFF);
  file[11] = static_cast<std::uint8_t>(crc >> 8);
  return file;
}

// Header, comment block (10 bytes and "note"): the first track starts here.
constexpr std::size_t kFirstTrack = 12 + 10 + 4;

INSTANTIATE_TEST_SUITE_P(
    Refusals, TeleDiskRefusalTest,
    ::testing::Values(
        RefusalCase{"a header whose CRC fails",
                    [](const Bytes& p) {
                      Bytes file = Built(p, NoChange);
                      // Byte 6 is among the ten the CRC covers, and the CRC is left as it was.
                      file[6] ^= 1;
                      return file;
                    },
                    "no TeleDisk header"},
        RefusalCase{"TeleDisk 1.x advanced compression",
                    [](const Bytes& p) { return WithHeaderByte(Built(p, NoChange, true), 4, 15); },
                    "TeleDisk 1.x advanced compression is not supported"},
        RefusalCase{"the second file of a set",
                    [](const Bytes& p) { return WithHeaderByte(Built(p, NoChange), 2, 1); },
                    "a later volume of a TeleDisk set of several files"},
        RefusalCase{"cut in the comment",
                    [](const Bytes& p) { return Cut(Built(p, NoChange), 12 + 10 + 2); },
                    "the file ends inside its comment"},
        RefusalCase{"a comment whose CRC fails",
                    [](const Bytes& p) {
                      Bytes file = Built(p, NoChange);
                      // The first letter of the text: "note" becomes "Note" while the stored CRC
                      // still belongs to the old spelling.
                      file[12 + 10] ^= 0x20;
                      return file;
                    },
                    "its comment block is damaged"},
        RefusalCase{"a comment longer than the file",
                    [](const Bytes& p) {
                      Bytes file = Cut(Built(p, NoChange), 200);
                      // The high byte of the comment's length: 0004h becomes 7F04h, or 32516
                      // bytes, in a file of 200. The length must be checked against the file
                      // before the CRC can be, so the reason is the early end.
                      file[12 + 3] = 0x7F;
                      return file;
                    },
                    "the file ends inside its comment"},
        RefusalCase{"cut in a track header",
                    [](const Bytes& p) { return Cut(Built(p, NoChange), kFirstTrack + 2); },
                    "the file ends inside a track"},
        RefusalCase{"cut before the end mark",
                    [](const Bytes& p) {
                      const Bytes whole = Built(p, NoChange);
                      // Removes just the end mark. All tracks are complete, but without the mark
                      // the reader cannot know that no other follows.
                      return Cut(whole, whole.size() - 1);
                    },
                    "the file ends inside a track"},
        RefusalCase{"cut in a sector",
                    [](const Bytes& p) {
                      const Bytes whole = Built(p, NoChange);
                      return Cut(whole, whole.size() / 2);
                    },
                    "the file ends inside a track"},
        RefusalCase{"a track header whose CRC fails",
                    [](const Bytes& p) {
                      Bytes file = Built(p, NoChange);
                      // A track header is three bytes and then its CRC byte, so this spoils the
                      // CRC itself; sector count, cylinder and head stay right.
                      file[kFirstTrack + 3] ^= 1;
                      return file;
                    },
                    "a track header is damaged"},
        // The last track's header claims a sector more, its CRC made to agree:
        // the end mark is taken for that sector's header.
        RefusalCase{"a track header whose count lies",
                    [](const Bytes& p) {
                      Bytes file = Built(p, NoChange, false, false);
                      // Finds where the last track's header begins: a file built without that
                      // track has its end mark at this place, one byte before its end. Both builds
                      // leave the comment out, or the offsets would not agree.
                      const std::size_t last =
                          Built(
                              p, [](auto& tracks) { tracks.pop_back(); }, false, false)
                              .size() -
                          1;
                      file[last] = 10;
                      // Ten sectors where nine are stored, on cylinder 39, head 1.
                      const std::uint8_t header[3] = {10, 39, 1};
                      // The low byte of the CRC is all a track header keeps. With it renewed, the
                      // false count gets past the header check.
                      file[last + 3] = static_cast<std::uint8_t>(TdCrc(header) & 0xFF);
                      return file;
                    },
                    "the file ends inside a track"},
        RefusalCase{
            "head 2",
            [](const Bytes& p) { return Built(p, [](auto& tracks) { tracks[3].head = 2; }); },
            "a track on head 2"},
        RefusalCase{"size code 7",
                    [](const Bytes& p) {
                      return Built(p, [](auto& tracks) { tracks[2].sectors[0].size_code = 7; });
                    },
                    "sector size code 7"},
        RefusalCase{"sectors of 256 bytes",
                    [](const Bytes& p) {
                      return Built(p, [](auto& tracks) {
                        for (BuiltSector& s : tracks[0].sectors) {
                          s.size_code = 1;
                          // The data shrinks along with the size code (code 1 is 256 bytes), so
                          // the sectors are sound in themselves and only their size is refused.
                          s.data.resize(256);
                        }
                      });
                    },
                    "sectors of 256 bytes"},
        RefusalCase{"eight sectors on one track",
                    [](const Bytes& p) {
                      return Built(p, [](auto& tracks) {
                        BuiltSector extra = tracks[5].sectors[0];
                        // The track now has ten sectors, the last numbered 12. The refusal speaks
                        // of 12 sectors a track, so the geometry follows the highest number and
                        // not the count.
                        extra.number = 12;
                        tracks[5].sectors.push_back(extra);
                      });
                    },
                    "tracks do not make a FAT12 floppy (40 cylinders, 2 heads, 12 sectors a "
                    "track)"},
        RefusalCase{"advanced, cut",
                    [](const Bytes& p) {
                      const Bytes whole = Built(p, NoChange, true);
                      return Cut(whole, whole.size() / 2);
                    },
                    "the file ends inside a track (advanced compression)"},
        // The stream's first bytes changed: the comment decodes otherwise.
        RefusalCase{"advanced, a bad stream",
                    [](const Bytes& p) {
                      Bytes file = Built(p, NoChange, true);
                      // The 12-byte header is not compressed and stays whole, so the file is still
                      // recognized. The damage shows only in what the stream decodes to, and there
                      // the comment block comes first.
                      for (std::size_t i = 12; i < 20; ++i) file[i] ^= 0x5A;
                      return file;
                    },
                    "its comment block is damaged (advanced compression)"},
        RefusalCase{"advanced, a bad stream without a comment",
                    [](const Bytes& p) {
                      Bytes file = Built(p, NoChange, true, false);
                      // The same bytes as in the case before, but without a comment the first
                      // thing decoded is a track header, so that check is the one to fail.
                      for (std::size_t i = 12; i < 20; ++i) file[i] ^= 0x5A;
                      return file;
                    },
                    "a track header is damaged (advanced compression)"},
        // 4 MB of zeros in one track record: more than any floppy's stream.
        RefusalCase{"advanced, a stream of more than a floppy",
                    [](const Bytes& p) {
                      Bytes file = Built(p, NoChange, true, false);
                      // Keeps only the header, whose CRC still holds and which announces advanced
                      // compression without a comment; the stream behind it is replaced.
                      file.resize(12);
                      // 4194304 bytes, more than the 2949120 of the largest floppy, from a stream
                      // that is itself small. The decoder's limit must stop it before any track is
                      // looked at.
                      const Bytes zeros(std::size_t{4} << 20, 0);
                      const Bytes stream = EncodeLzhuf(zeros);
                      file.insert(file.end(), stream.begin(), stream.end());
                      return file;
                    },
                    "its advanced compression holds more than a floppy"}),
    CaseName<RefusalCase>);

TEST(TeleDiskProbeTest, TakesEitherSignatureWithItsCrc) {
  Bytes header = {'T', 'D', 0, 0x2A, 21, 2, 4, 0, 0, 2, 0, 0};
  // Covers the first ten bytes only, so the two zeros holding its place do not affect it.
  const std::uint16_t crc = TdCrc(std::span(header).first(10));
  header[10] = static_cast<std::uint8_t>(crc & 0xFF);
  header[11] = static_cast<std::uint8_t>(crc >> 8);
  EXPECT_TRUE(LooksLikeTeleDisk(header));
  // The reader's CRC and the one in the tests' writer must agree, or the built files would prove
  // nothing.
  EXPECT_EQ(TeleDiskCrc(std::span(header).first(10)), crc);
  // Copied with the CRC already filled in, so the small letters first stand beside the CRC of the
  // capitals and are refused until it is renewed.
  Bytes advanced = header;
  advanced[0] = 't';
  advanced[1] = 'd';
  EXPECT_FALSE(LooksLikeTeleDisk(advanced)) << "the CRC covers the signature";
  const std::uint16_t advanced_crc = TdCrc(std::span(advanced).first(10));
  advanced[10] = static_cast<std::uint8_t>(advanced_crc & 0xFF);
  advanced[11] = static_cast<std::uint8_t>(advanced_crc >> 8);
  EXPECT_TRUE(LooksLikeTeleDisk(advanced));
  // One byte short of the header: the probe must answer no and not read the missing CRC byte.
  EXPECT_FALSE(LooksLikeTeleDisk(std::span(header).first(11)));
  header[0] = 'X';
  EXPECT_FALSE(LooksLikeTeleDisk(header));
}

}  // namespace

}  // namespace kestra
