// The compressed IMG header parser, recogniser and converter, in memory:
// plain images from mtools packed by the test encoder, and small hand-made
// files for the variants and damaged records a reader must cope with.
#include "formats/compressed_img.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "formats/boot_params.h"
#include "tests/formats/io_doubles.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSectorBytes = 512;

// Table cases print as their titles.
template <class Case>
requires requires(const Case& c) {
  c.title;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.title;
}

// Byte equality that names the first difference instead of dumping megabytes.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
  const auto at = a - actual.begin();
  auto failure = ::testing::AssertionFailure();
  failure << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
          << at;
  if (a != actual.end() && e != expected.end()) {
    failure << ": " << int{*a} << " instead of " << int{*e};
  }
  return failure;
}

void Put16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A file written byte by byte: header of either form, then one record per
// body, whatever the map says.
struct HandMade {
  bool long_form = true;
  std::uint8_t highest_cylinder = 0;
  std::uint8_t track_sectors = 1;
  Bytes map;
  std::vector<Bytes> bodies;
};

Bytes Build(const HandMade& f) {
  Bytes file(f.long_form ? kCimgLongHeaderSize : kCimgShortHeaderSize, 0);
  const std::size_t geometry = f.long_form ? 14 : 0;
  if (f.long_form) {
    file[0] = 0xFF;
    file[1] = 0x18;
  }
  file[geometry] = f.highest_cylinder;
  file[geometry + 1] = f.track_sectors;
  std::copy(f.map.begin(), f.map.end(), file.begin() + static_cast<std::ptrdiff_t>(geometry + 2));
  for (const Bytes& body : f.bodies) {
    Put16(file, static_cast<std::uint16_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
  }
  return file;
}

Bytes Filled(std::size_t size, std::uint8_t value) {
  return Bytes(size, value);
}

// Bytes that all differ from their neighbours: a body of pure literals.
Bytes Pattern(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i % 100);
  return bytes;
}

Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::optional<CimgImage> Recognise(const Bytes& file) {
  MemorySource source(file);
  return IsCompressedImg(source);
}

// What the check found, converted from source.
Bytes ConvertFrom(const CimgImage& image, ByteSource& source) {
  MemorySink output;
  NoProgress progress;
  EXPECT_TRUE(DecompressImg(image, source, output, progress));
  return output.Bytes();
}

Bytes Convert(const Bytes& file) {
  const std::optional<CimgImage> image = Recognise(file);
  EXPECT_TRUE(image.has_value()) << "not recognised";
  if (!image) return {};
  MemorySource source(file);
  return ConvertFrom(*image, source);
}

std::optional<BootParamBlock> PlainParams(const Bytes& output) {
  MemorySource source(output);
  return IsUncompressedImg(source);
}

// Where tests run mtools.
class CompressedImgTest : public TempDirTest {};

// --- Round trips of real images -------------------------------------------

struct RoundTripCase {
  const char* title;
  const char* kilobytes;
  bool long_form;
  bool omit_zero_tracks;
  int extra_tracks;
  std::uint8_t track_sectors;
  std::size_t size;
};

class CompressedImgRoundTripTest : public CompressedImgTest,
                                   public ::testing::WithParamInterface<RoundTripCase> {
 protected:
  // Files that give the encoder everything to do: random bytes (every byte
  // value, so the marker needs escaping), long runs and short ones.
  void FillImage(const std::string& image) {
    Bytes noise(150000);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise) {
      state = state * 1103515245 + 12345;
      byte = static_cast<std::uint8_t>(state >> 16);
    }
    ASSERT_TRUE(WriteFileBytes("noise.bin", noise));
    std::string text(700, 'A');
    for (int line = 0; line < 300; ++line) text += "line " + std::to_string(line) + "   ...\n";
    text += std::string(1000, '\0') + std::string(3, 'B');
    WriteFile("runs.txt", text);
    ASSERT_TRUE(CopyIntoImage(image, "noise.bin"));
    ASSERT_TRUE(CopyIntoImage(image, "runs.txt"));
  }
};

TEST_P(CompressedImgRoundTripTest, OutputIsThePlainImage) {
  SKIP_WITHOUT_MTOOLS();
  const RoundTripCase& c = GetParam();
  ASSERT_TRUE(MakeImage("plain.img", c.kilobytes));
  ASSERT_NO_FATAL_FAILURE(FillImage("plain.img"));
  const Bytes plain = ReadFileBytes("plain.img");
  ASSERT_EQ(plain.size(), c.size);

  CimgOptions options;
  options.long_form = c.long_form;
  options.omit_zero_tracks = c.omit_zero_tracks;
  options.extra_tracks = c.extra_tracks;
  const Bytes file = EncodeCompressedImg(plain, options);
  const std::optional<CimgImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->header.size, c.long_form ? 184u : 166u);
  EXPECT_EQ(image->header.track_map.size(), c.long_form ? 168u : 164u);
  EXPECT_EQ(image->header.highest_cylinder, 79);
  EXPECT_EQ(image->header.track_sectors, c.track_sectors);
  // Every floppy is small enough to be converted from the bytes the check read.
  EXPECT_TRUE(image->file && std::ranges::equal(*image->file, file));

  MemorySource source(file);
  const Bytes output = ConvertFrom(*image, source);
  EXPECT_TRUE(SameBytes(output, plain));
  const std::optional<BootParamBlock> params = PlainParams(output);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->TotalSectors32, c.size / kSectorBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Images, CompressedImgRoundTripTest,
    ::testing::Values(
        RoundTripCase{"1440 long form", "1440", true, true, 0, 18, 1474560},
        RoundTripCase{"1440 short form", "1440", false, true, 0, 18, 1474560},
        RoundTripCase{"1440 long form every track stored", "1440", true, false, 0, 18, 1474560},
        RoundTripCase{"720 long form", "720", true, true, 0, 9, 737280},
        RoundTripCase{"720 short form every track stored", "720", false, false, 0, 9, 737280},
        RoundTripCase{"2880 long form", "2880", true, true, 0, 36, 2949120},
        RoundTripCase{"2880 short form", "2880", false, true, 0, 36, 2949120},
        // Cylinders 80 to 83 (long) or 80 and 81 (short) stored as well: their
        // records count for the size, and they are never decoded.
        RoundTripCase{"1440 long form records beyond the highest cylinder", "1440", true, true, 8,
                      18, 1474560},
        RoundTripCase{"720 short form records beyond the highest cylinder", "720", false, false, 4,
                      9, 737280}),
    CaseName<RoundTripCase>);

// --- What the recogniser refuses --------------------------------------------

// Long form: three tracks stored of two cylinders, two sectors each.
Bytes SmallFile(bool long_form) {
  HandMade f;
  f.long_form = long_form;
  f.highest_cylinder = 1;
  f.track_sectors = 2;
  f.map = {1, 0, 1, 1};
  for (const std::uint8_t first : std::initializer_list<std::uint8_t>{0x10, 0x40, 0x70}) {
    f.bodies.push_back(EncodeTrackBody(Pattern(2 * kSectorBytes, first)));
  }
  return Build(f);
}

// A file too large to be kept whole: 40 cylinders of 127-sector tracks that
// do not pack, over 5 MB; plain receives its plain image.
// The largest geometry there is (84 cylinders of 36 sectors), every other
// byte the marker, which takes three bytes to store: a file twice the plain
// image's size.
Bytes LargeFile(Bytes* plain = nullptr) {
  constexpr std::size_t kTrack = 36 * kSectorBytes;
  HandMade f;
  f.highest_cylinder = 83;
  f.track_sectors = 36;
  f.map.assign(168, 1);
  for (int track = 0; track < 168; ++track) {
    Bytes data = Pattern(kTrack, static_cast<std::uint8_t>(track));
    Bytes body = {0xFF};
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i % 2 == 0) data[i] = 0xFF;
      if (data[i] == 0xFF) {
        body.insert(body.end(), {0xFF, 0xFF, 0x01});
      } else {
        body.push_back(data[i]);
      }
    }
    f.bodies.push_back(body);
    if (plain != nullptr) plain->insert(plain->end(), data.begin(), data.end());
  }
  return Build(f);
}

// What the header says about sectors per track, by the rule of the first
// two bytes (a short file reads as if padded with zeros).
std::uint8_t HeaderTrackSectors(Bytes file) {
  file.resize(std::max(file.size(), kCimgLongHeaderSize), 0);
  return file[0] == 0xFF && file[1] == 0x18 ? file[15] : file[1];
}

struct VariantCase {
  const char* title;
  bool long_form;
  void (*change)(Bytes& file, std::size_t map_offset);
  bool accepted;
};

class CompressedImgVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(CompressedImgVariantTest, RecognisedOrRefused) {
  const VariantCase& c = GetParam();
  Bytes file = SmallFile(c.long_form);
  c.change(file, c.long_form ? 16 : 2);
  EXPECT_EQ(Recognise(file).has_value(), c.accepted);
  // The parser reads the geometry by the form's rule, whatever the checks say.
  EXPECT_EQ(ParseCimgHeader(file).track_sectors, HeaderTrackSectors(file));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompressedImgVariantTest,
    ::testing::Values(
        VariantCase{"long form as built", true, [](Bytes&, std::size_t) {}, true},
        // 84 cylinders of 36 sectors a track is the largest floppy taken.
        VariantCase{"the largest floppy's geometry", true,
                    [](Bytes& f, std::size_t map) {
                      f[map - 2] = 83;
                      f[map - 1] = 36;
                    },
                    true},
        VariantCase{"one cylinder past the largest floppy", true,
                    [](Bytes& f, std::size_t map) {
                      f[map - 2] = 84;
                      f[map - 1] = 36;
                    },
                    false},
        VariantCase{"one sector a track past the largest floppy", false,
                    [](Bytes& f, std::size_t map) {
                      f[map - 2] = 83;
                      f[map - 1] = 37;
                    },
                    false},
        VariantCase{"127 sectors on 80 cylinders", false,
                    [](Bytes& f, std::size_t map) {
                      f[map - 2] = 79;
                      f[map - 1] = 127;
                    },
                    false},
        VariantCase{"short form as built", false, [](Bytes&, std::size_t) {}, true},
        VariantCase{"map byte 2", true, [](Bytes& f, std::size_t map) { f[map + 1] = 2; }, false},
        // A 2 counted as two records would make these records add up.
        VariantCase{"map byte 2 with a record to match", true,
                    [](Bytes& f, std::size_t map) {
                      f[map + 2] = 2;
                      f.insert(f.end(), {0, 0});
                    },
                    false},
        VariantCase{"the same with map byte 1", true,
                    [](Bytes& f, std::size_t map) {
                      f[map + 1] = 1;
                      f.insert(f.end(), {0, 0});
                    },
                    true},
        // The whole map is checked, not only the tracks the header names.
        VariantCase{"map byte 2 in the last entry", true,
                    [](Bytes& f, std::size_t) { f[kCimgLongHeaderSize - 1] = 2; }, false},
        VariantCase{"short form map byte FF in the last entry", false,
                    [](Bytes& f, std::size_t) { f[kCimgShortHeaderSize - 1] = 0xFF; }, false},
        VariantCase{"a stored record the map does not name", true,
                    [](Bytes& f, std::size_t map) { f[map + 3] = 0; }, false},
        VariantCase{"one byte appended", true, [](Bytes& f, std::size_t) { f.push_back(0); },
                    false},
        VariantCase{"short form one byte appended", false,
                    [](Bytes& f, std::size_t) { f.push_back(0); }, false},
        VariantCase{"last byte removed", true, [](Bytes& f, std::size_t) { f.pop_back(); }, false},
        VariantCase{"short form last byte removed", false,
                    [](Bytes& f, std::size_t) { f.pop_back(); }, false},
        VariantCase{"track sectors 0", true, [](Bytes& f, std::size_t map) { f[map - 1] = 0; },
                    false},
        VariantCase{"track sectors 127", true, [](Bytes& f, std::size_t map) { f[map - 1] = 127; },
                    true},
        VariantCase{"track sectors 128", true, [](Bytes& f, std::size_t map) { f[map - 1] = 128; },
                    false},
        VariantCase{"short form track sectors 128", false,
                    [](Bytes& f, std::size_t map) { f[map - 1] = 128; }, false},
        VariantCase{"long form cut inside the header", true,
                    [](Bytes& f, std::size_t) { f.resize(kCimgLongHeaderSize - 1); }, false},
        VariantCase{"short form cut inside the header", false,
                    [](Bytes& f, std::size_t) { f.resize(kCimgShortHeaderSize - 1); }, false},
        VariantCase{"empty file", true, [](Bytes& f, std::size_t) { f.clear(); }, false}),
    CaseName<VariantCase>);

// A file shorter than a header reads as its own bytes followed by zeros.
TEST(CimgHeaderTest, AShortFileIsReadAsIfFollowedByZeros) {
  const CimgHeader header = ParseCimgHeader(Bytes{0xFF});
  EXPECT_EQ(header.size, 166u);
  EXPECT_EQ(header.highest_cylinder, 0xFF);
  EXPECT_EQ(header.track_sectors, 0);
  EXPECT_EQ(header.track_map, Bytes(164, 0));
  EXPECT_FALSE(Recognise({0xFF}).has_value());
}

// Bytes after the header are no part of it.
TEST(CimgHeaderTest, OnlyTheHeaderIsRead) {
  Bytes file = SmallFile(false);
  const CimgHeader header = ParseCimgHeader(file);
  EXPECT_EQ(header.highest_cylinder, 1);
  EXPECT_EQ(header.track_sectors, 2);
  Bytes map(164, 0);
  std::fill_n(map.begin(), 4, std::uint8_t{1});
  map[1] = 0;
  EXPECT_EQ(header.track_map, map);
  EXPECT_EQ(StoredTrackCount(header), 3u);
  file[kCimgShortHeaderSize] ^= 0xFF;
  EXPECT_EQ(ParseCimgHeader(file), header);
}

// A source that cannot be read is no compressed image, at whichever read it
// fails: its size, the header, the whole small file, or a record of a large one.
struct UnreadableCase {
  const char* title;
  bool large;
  FailingSource::Fault fault;
  int good_reads;
};

class CompressedImgUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(CompressedImgUnreadableTest, IsRefused) {
  const UnreadableCase& c = GetParam();
  const Bytes file = c.large ? LargeFile() : SmallFile(true);
  ASSERT_TRUE(Recognise(file).has_value());
  FailingSource source(file, c.fault, c.good_reads);
  EXPECT_FALSE(IsCompressedImg(source).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CompressedImgUnreadableTest,
    ::testing::Values(
        UnreadableCase{"size", false, FailingSource::Fault::kSize, 0},
        UnreadableCase{"header", false, FailingSource::Fault::kReads, 0},
        UnreadableCase{"whole small file", false, FailingSource::Fault::kReads, 1},
        UnreadableCase{"large file header", true, FailingSource::Fault::kReads, 0},
        UnreadableCase{"large file first records", true, FailingSource::Fault::kReads, 1},
        UnreadableCase{"large file later records", true, FailingSource::Fault::kReads, 5}),
    CaseName<UnreadableCase>);

// --- Headers that need a second look ---------------------------------------

struct HeaderOnlyCase {
  const char* title;
  bool long_form;
  std::uint8_t highest_cylinder;
  std::uint8_t track_sectors;
};

class CompressedImgHeaderOnlyTest : public ::testing::TestWithParam<HeaderOnlyCase> {};

TEST_P(CompressedImgHeaderOnlyTest, AllTracksAbsentGiveZeroTracks) {
  const HeaderOnlyCase& c = GetParam();
  HandMade f;
  f.long_form = c.long_form;
  f.highest_cylinder = c.highest_cylinder;
  f.track_sectors = c.track_sectors;
  const Bytes output = Convert(Build(f));
  const std::size_t tracks = (c.highest_cylinder + std::size_t{1}) * 2;
  EXPECT_TRUE(SameBytes(output, Filled(tracks * c.track_sectors * kSectorBytes, 0)));
}

INSTANTIATE_TEST_SUITE_P(Headers, CompressedImgHeaderOnlyTest,
                         ::testing::Values(HeaderOnlyCase{"long form", true, 2, 9},
                                           HeaderOnlyCase{"short form", false, 0, 18},
                                           HeaderOnlyCase{"short form 1440", false, 79, 18}),
                         CaseName<HeaderOnlyCase>);

// A short-form file (highest cylinder 255, 24 sectors) whose first two bytes
// are FF 18 is read as long form. This one is built to be a correct file in
// both readings, so only the form decides what comes out.
TEST(CompressedImgFormTest, ShortFormStartingWithFf18IsReadAsLongForm) {
  HandMade f;
  f.long_form = false;
  f.highest_cylinder = 0xFF;
  f.track_sectors = 0x18;
  // Short-form map entries 12 and 13 are header bytes 14 and 15: the long
  // form's highest cylinder 1 and 1 sector per track.
  f.map.assign(14, 0);
  f.map[12] = 1;
  f.map[13] = 1;
  // First record: 256 bytes (length bytes 00 01 at 166). Its body's bytes 16
  // and 17 stand at 184, where the long form's one record (map byte 167)
  // starts: 240 bytes up to the end of the file, where the empty second
  // short-form record ends.
  Bytes first(256, 0);
  first[16] = 240;
  f.bodies = {first, {}};
  const Bytes file = Build(f);
  ASSERT_EQ(file.size(), 426u);

  const std::optional<CimgImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->header.size, 184u);
  EXPECT_EQ(image->header.track_map.size(), 168u);
  EXPECT_EQ(image->header.highest_cylinder, 1);
  EXPECT_EQ(image->header.track_sectors, 1);
  const Bytes output = Convert(file);
  // The one record is beyond cylinder 1: four absent tracks.
  EXPECT_TRUE(SameBytes(output, Filled(4 * kSectorBytes, 0)));
}

struct BeyondMapCase {
  const char* title;
  bool long_form;
  std::uint8_t highest_cylinder;
  std::size_t map_length;
};

class CompressedImgBeyondMapTest : public ::testing::TestWithParam<BeyondMapCase> {};

// Every map entry stored, each track of its own byte; the cylinders the
// header names beyond the map come out as zeros.
TEST_P(CompressedImgBeyondMapTest, TracksBeyondTheMapAreZero) {
  const BeyondMapCase& c = GetParam();
  Bytes plain;
  for (std::size_t index = 0; index < c.map_length; ++index) {
    plain = Concat(plain, Filled(kSectorBytes, static_cast<std::uint8_t>(index + 1)));
  }
  CimgOptions options;
  options.long_form = c.long_form;
  options.highest_cylinder = c.highest_cylinder;
  options.sectors_per_track = 1;
  const Bytes file = EncodeCompressedImg(plain, options);
  const auto header =
      static_cast<std::ptrdiff_t>(c.long_form ? kCimgLongHeaderSize : kCimgShortHeaderSize);
  ASSERT_EQ(std::count(file.begin() + (c.long_form ? 16 : 2), file.begin() + header, 1),
            static_cast<std::ptrdiff_t>(c.map_length));

  const Bytes output = Convert(file);
  EXPECT_EQ(ParseCimgHeader(file).highest_cylinder, c.highest_cylinder);
  const std::size_t tracks = (c.highest_cylinder + std::size_t{1}) * 2;
  Bytes expected = plain;
  expected.resize(tracks * kSectorBytes, 0);
  EXPECT_TRUE(SameBytes(output, expected));
}

INSTANTIATE_TEST_SUITE_P(Headers, CompressedImgBeyondMapTest,
                         ::testing::Values(BeyondMapCase{"long form cylinder 84", true, 84, 168},
                                           BeyondMapCase{"long form cylinder 255", true, 255, 168},
                                           BeyondMapCase{"short form cylinder 82", false, 82, 164},
                                           BeyondMapCase{"short form cylinder 90", false, 90, 164}),
                         CaseName<BeyondMapCase>);

// --- Decoding one body ------------------------------------------------------

struct DecodeCase {
  const char* title;
  Bytes body;
  Bytes track;  // the 8-byte track afterwards
  std::size_t decoded;
};

class DecodeTrackBodyTest : public ::testing::TestWithParam<DecodeCase> {};

constexpr std::uint8_t kUntouched = 0xEE;
constexpr std::uint8_t kM = 0xAA;

// The body stands in front of bytes that would turn a cut-off run into nine
// copies, and the track in front of guard bytes: reading past the body or
// writing past the track shows.
TEST_P(DecodeTrackBodyTest, DecodesWithinBodyAndTrack) {
  const DecodeCase& c = GetParam();
  const Bytes stored = Concat(c.body, {0x07, 0x09, 0x09});
  std::array<std::uint8_t, 12> buffer{};
  buffer.fill(0x5A);
  std::fill_n(buffer.begin(), 8, kUntouched);
  const std::size_t decoded =
      DecodeTrackBody(std::span(stored).first(c.body.size()), std::span(buffer).first(8));
  EXPECT_EQ(decoded, c.decoded);
  EXPECT_TRUE(SameBytes(Bytes(buffer.begin(), buffer.begin() + 8), c.track));
  for (std::size_t i = 8; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
}

constexpr std::uint8_t U = kUntouched;

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeTrackBodyTest,
    ::testing::Values(
        DecodeCase{"literals", {kM, 1, 2, 3}, {1, 2, 3, U, U, U, U, U}, 3},
        DecodeCase{"run", {kM, kM, 7, 3}, {7, 7, 7, U, U, U, U, U}, 3},
        DecodeCase{"run between literals", {kM, 1, kM, 7, 2, 2}, {1, 7, 7, 2, U, U, U, U}, 4},
        DecodeCase{"run of zero copies", {kM, 1, kM, 7, 0, 2}, {1, 2, U, U, U, U, U, U}, 2},
        DecodeCase{"only the marker", {kM}, {U, U, U, U, U, U, U, U}, 0},
        DecodeCase{"empty body", {}, {U, U, U, U, U, U, U, U}, 0},
        DecodeCase{"escaped marker", {kM, 1, kM, kM, 1, 2}, {1, kM, 2, U, U, U, U, U}, 3},
        DecodeCase{"marker zero", {0, 5, 0, 0, 1, 0, 9, 2}, {5, 0, 9, 9, U, U, U, U}, 4},
        DecodeCase{"run past the track end", {kM, 1, kM, 7, 255}, {1, 7, 7, 7, 7, 7, 7, 7}, 8},
        DecodeCase{"literals past the track end",
                   {kM, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                   {1, 2, 3, 4, 5, 6, 7, 8},
                   8},
        DecodeCase{"run cut off after its marker", {kM, 1, kM}, {1, U, U, U, U, U, U, U}, 1},
        DecodeCase{"run cut off after its value", {kM, 1, kM, 7}, {1, U, U, U, U, U, U, U}, 1}),
    CaseName<DecodeCase>);

// --- Damaged records in a conversion ----------------------------------------

struct DamagedCase {
  const char* title;
  Bytes second_body;
  Bytes second_track;  // its start; the rest of the 512 bytes is zero
};

class CompressedImgDamagedTest : public ::testing::TestWithParam<DamagedCase> {};

// After a full track of 77h, the second track's body is damaged: what it
// does not decode is zero, not left over from the first track.
TEST_P(CompressedImgDamagedTest, SecondTrackIsWhatItsBodySaysAndZeros) {
  const DamagedCase& c = GetParam();
  HandMade f;
  f.map = {1, 1};
  f.bodies = {EncodeTrackBody(Filled(kSectorBytes, 0x77)), c.second_body};
  Bytes second = c.second_track;
  second.resize(kSectorBytes, 0);
  const Bytes expected = Concat(Filled(kSectorBytes, 0x77), second);
  const Bytes output = Convert(Build(f));
  EXPECT_TRUE(SameBytes(output, expected));
  // The same file converts to the same output again.
  EXPECT_TRUE(SameBytes(Convert(Build(f)), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Records, CompressedImgDamagedTest,
    ::testing::Values(DamagedCase{"short body", {kM, 1, 2, 3}, {1, 2, 3}},
                      DamagedCase{"only the marker", {kM}, {}}, DamagedCase{"empty body", {}, {}},
                      DamagedCase{"run cut off at the body end", {kM, 1, kM, 7}, {1}},
                      DamagedCase{"overlong body",
                                  {kM, kM, 5, 255, kM, 5, 255, kM, 5, 255, 9, 9},
                                  Filled(kSectorBytes, 5)}),
    CaseName<DamagedCase>);

// A small file is converted from the bytes its check read: losing its last
// 100 bytes in between changes nothing.
TEST(CompressedImgSourceTest, ASmallFileIsConvertedAsItWasChecked) {
  HandMade f;
  f.map = {1, 1};
  f.bodies = {Concat({0xFF}, Pattern(kSectorBytes, 0x11)),
              Concat({0xFF}, Pattern(kSectorBytes, 0x81))};
  const Bytes file = Build(f);
  const std::optional<CimgImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  MemorySource cut{std::span(file).first(file.size() - 100)};
  EXPECT_TRUE(SameBytes(ConvertFrom(*image, cut),
                        Concat(Pattern(kSectorBytes, 0x11), Pattern(kSectorBytes, 0x81))));
}

// A large file is read piece by piece, by the check and again by the
// converter; cut after the check, its last body decodes only what is still
// there, and the rest of that track stays zero.
TEST(CompressedImgSourceTest, ALargeFileIsReadInPiecesAndDecodesWhatIsThere) {
  Bytes expected;
  const Bytes file = LargeFile(&expected);
  ASSERT_GT(file.size(), 5'000'000u);
  const std::optional<CimgImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_FALSE(image->file.has_value());
  // The last body ends in pairs of a stored marker and a literal, four bytes
  // for two: 100 bytes cut off are the track's last 50.
  MemorySource cut{std::span(file).first(file.size() - 100)};
  std::fill(expected.end() - 50, expected.end(), std::uint8_t{0});
  EXPECT_TRUE(SameBytes(ConvertFrom(*image, cut), expected));
}

// --- Outcome and progress ---------------------------------------------------

// Geometries no accepted file has: the converter writes nothing and reports
// no progress rather than work with them.
TEST(CompressedImgOutcomeTest, ConverterRefusesAGeometryTheCheckRefuses) {
  for (const std::uint8_t sectors : std::initializer_list<std::uint8_t>{0, 128}) {
    SCOPED_TRACE(int{sectors});
    std::optional<CimgImage> image = Recognise(SmallFile(true));
    ASSERT_TRUE(image.has_value());
    image->header.track_sectors = sectors;
    const Bytes file = SmallFile(true);
    MemorySource source(file);
    MemorySink output;
    StepLog steps(output.Bytes());
    EXPECT_FALSE(DecompressImg(*image, source, output, steps));
    EXPECT_TRUE(output.Bytes().empty());
    EXPECT_TRUE(steps.steps.empty());
  }
}

// The output holds at most limit bytes (a full disk): a write that does not
// go out whole ends the conversion as a failure, and what fitted is the plain
// image's start; with room for all it runs to its end with every step.
struct FullOutputCase {
  const char* title;
  std::uint64_t limit;
};

class CompressedImgFullOutputTest : public ::testing::TestWithParam<FullOutputCase> {};

TEST_P(CompressedImgFullOutputTest, AFailedWriteStopsTheConversion) {
  const Bytes file = SmallFile(true);
  const Bytes plain = Convert(file);
  ASSERT_EQ(plain.size(), 8 * kSectorBytes);  // 4 tracks of 2 sectors
  const std::optional<CimgImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  MemorySource source(file);
  LimitedSink output(GetParam().limit);
  StepLog steps(output.Bytes());
  const bool room = GetParam().limit >= plain.size();
  EXPECT_EQ(DecompressImg(*image, source, output, steps), room);
  // The four tracks go out in one write, after the third step.
  EXPECT_EQ(steps.steps.size(), room ? 4u : 3u);
  const auto fitted =
      static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(GetParam().limit, plain.size()));
  EXPECT_TRUE(SameBytes(output.Bytes(), Bytes(plain.begin(), plain.begin() + fitted)));
}

INSTANTIATE_TEST_SUITE_P(Limits, CompressedImgFullOutputTest,
                         ::testing::Values(FullOutputCase{"no room at all", 0},
                                           FullOutputCase{"room for a track and a half", 1536},
                                           FullOutputCase{"room for all", 1u << 20}),
                         CaseName<FullOutputCase>);

// One cylinder: a stored track and an absent one, each a step; the tracks
// go out together after the last one.
TEST(CompressedImgOutcomeTest, ProgressStepsForEachTrack) {
  HandMade f;
  f.map = {1, 0};
  f.bodies = {EncodeTrackBody(Pattern(kSectorBytes, 1))};
  const Bytes file = Build(f);
  const std::optional<CimgImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  MemorySource source(file);
  MemorySink output;
  StepLog steps(output.Bytes());
  EXPECT_TRUE(DecompressImg(*image, source, output, steps));
  EXPECT_EQ(output.Bytes().size(), 2 * kSectorBytes);
  EXPECT_EQ(steps.steps_before_start, std::size_t{0}) << "started before its first step";
  ASSERT_EQ(steps.steps.size(), 2u);
  EXPECT_EQ(steps.steps[0].fraction, 0.5);
  EXPECT_EQ(steps.steps[0].written, 0u);
  EXPECT_EQ(steps.steps[1].fraction, 1.0);
  EXPECT_EQ(steps.steps[1].written, 2 * kSectorBytes);
}

// The tracks of a 1.44 MB disk go out kWritePiece at a time, a track cut
// where a piece ends, and the rest after the last track.
TEST(CompressedImgOutcomeTest, TracksGoOutAPieceAtATime) {
  HandMade f;
  f.highest_cylinder = 79;
  f.track_sectors = 18;
  f.map.assign(160, 1);
  for (std::size_t i = 0; i < 160; ++i) {
    f.bodies.push_back(EncodeTrackBody(Pattern(18 * kSectorBytes, static_cast<std::uint8_t>(i))));
  }
  const Bytes file = Build(f);
  const std::optional<CimgImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  MemorySource source(file);
  MemorySink output;
  StepLog steps(output.Bytes());
  EXPECT_TRUE(DecompressImg(*image, source, output, steps));
  ASSERT_EQ(steps.steps.size(), 160u);
  constexpr std::size_t kTrack = 18 * kSectorBytes;
  for (std::size_t i = 0; i < steps.steps.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t done = i + 1;
    const std::size_t written =
        done == 160 ? 160 * kTrack : done * kTrack / kWritePiece * kWritePiece;
    EXPECT_EQ(steps.steps[i].written, written);
    EXPECT_EQ(steps.steps[i].fraction, static_cast<double>(done) / 160);
  }
  Bytes plain;
  for (std::size_t i = 0; i < 160; ++i) {
    const Bytes track = Pattern(kTrack, static_cast<std::uint8_t>(i));
    plain.insert(plain.end(), track.begin(), track.end());
  }
  EXPECT_TRUE(output.Bytes() == plain);
}

}  // namespace

}  // namespace kestra
