// The compressed IMG recogniser and converter on real files: plain images from
// mtools packed by the test encoder, and small hand-made files for the
// variants and damaged records a reader must cope with.
#include "formats/compressed_img.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "console/memory_screen.h"
#include "dosfile/file_handles.h"
#include "dosfile/flags.h"
#include "formats/boot_params.h"
#include "tests/support/bar_cells.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fd_source.h"

namespace kestra {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSectorBytes = 512;
constexpr char kSource[] = "disk.cimg";
constexpr char kOutput[] = "disk.img";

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

class CompressedImgTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ResetDosfFlags();
    ResetBootParams();
    ResetCompressedImg();
    InstallConsole(&screen_);
  }
  void TearDown() override {
    ResetConsole();
    ResetCompressedImg();
    ResetBootParams();
    TempDirTest::TearDown();
  }

  bool Recognise(const Bytes& file) {
    EXPECT_TRUE(WriteFileBytes(kSource, file));
    DosHandle handle = 0;
    DosfOpen(kSource, handle, kAccessRead, kOpenExisting);
    EXPECT_TRUE(DosfOk());
    const bool accepted = IsCompressedImg(handle);
    DosfClose(handle);
    return accepted;
  }

  // Writes the file, opens it and has it recognised; the handle stays open.
  DosHandle OpenAccepted(const Bytes& file) {
    EXPECT_TRUE(WriteFileBytes(kSource, file));
    DosHandle source = 0;
    DosfOpen(kSource, source, kAccessRead, kOpenExisting);
    EXPECT_TRUE(DosfOk());
    EXPECT_TRUE(IsCompressedImg(source)) << "not recognised";
    return source;
  }

  // Converts into a newly created output file and closes both.
  Bytes ConvertAndClose(DosHandle source) {
    DosHandle destination = 0;
    DosfCreate(kOutput, destination, kAccessWrite, 0);
    EXPECT_TRUE(DosfOk());
    EXPECT_TRUE(DecompressImg(source, destination));
    DosfClose(destination);
    DosfClose(source);
    return ReadFileBytes(kOutput);
  }

  Bytes Convert(const Bytes& file) { return ConvertAndClose(OpenAccepted(file)); }

  bool OutputIsPlainImage() {
    DosHandle handle = 0;
    DosfOpen(kOutput, handle, kAccessRead, kOpenExisting);
    FdSource source(handle);
    const std::optional<BootParamBlock> params = IsUncompressedImg(source);
    DosfClose(handle);
    if (params) BootParams = *params;
    return params.has_value();
  }

  MemoryScreen screen_;
};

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
  const Bytes output = Convert(EncodeCompressedImg(plain, options));

  EXPECT_EQ(CimgHeaderSize, c.long_form ? 184 : 166);
  EXPECT_EQ(TrackMapOffset, c.long_form ? 16 : 2);
  EXPECT_EQ(HighestCylinder, 79);
  EXPECT_EQ(TrackSectors, c.track_sectors);
  EXPECT_TRUE(SameBytes(output, plain));
  EXPECT_TRUE(OutputIsPlainImage());
  const std::uint32_t total = BootParams.TotalSectors32;
  EXPECT_EQ(total, c.size / kSectorBytes);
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
  for (std::uint8_t first : {0x10, 0x40, 0x70}) {
    f.bodies.push_back(EncodeTrackBody(Pattern(2 * kSectorBytes, first)));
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

class CompressedImgVariantTest : public CompressedImgTest,
                                 public ::testing::WithParamInterface<VariantCase> {};

TEST_P(CompressedImgVariantTest, RecognisedOrRefused) {
  const VariantCase& c = GetParam();
  Bytes file = SmallFile(c.long_form);
  c.change(file, c.long_form ? 16 : 2);
  EXPECT_EQ(Recognise(file), c.accepted);
  // The header's findings are kept also for a file that is then refused.
  EXPECT_EQ(TrackSectors, HeaderTrackSectors(file));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompressedImgVariantTest,
    ::testing::Values(
        VariantCase{"long form as built", true, [](Bytes&, std::size_t) {}, true},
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

// A file shorter than a header is judged by its own bytes, not by what the
// file examined before it left in the header buffer.
TEST_F(CompressedImgTest, ShortFileIsReadWithoutThePreviousHeader) {
  ASSERT_TRUE(Recognise(SmallFile(true)));
  EXPECT_FALSE(Recognise({0xFF}));
  EXPECT_EQ(CimgHeaderSize, 166);
  EXPECT_EQ(HighestCylinder, 0xFF);
  EXPECT_EQ(TrackSectors, 0);
}

TEST_F(CompressedImgTest, RecogniserReturnsAtOnceAfterAFailure) {
  ASSERT_TRUE(WriteFileBytes(kSource, SmallFile(true)));
  DosHandle handle = 0;
  DosfOpen(kSource, handle, kAccessRead, kOpenExisting);
  ASSERT_TRUE(DosfOk());
  DosfLastOk = false;
  EXPECT_FALSE(IsCompressedImg(handle));
  EXPECT_EQ(CimgHeaderSize, 0);
  EXPECT_EQ(CimgHeader[0], 0);
  DosfClose(handle);
}

// --- Headers that need a second look ---------------------------------------

struct HeaderOnlyCase {
  const char* title;
  bool long_form;
  std::uint8_t highest_cylinder;
  std::uint8_t track_sectors;
};

class CompressedImgHeaderOnlyTest : public CompressedImgTest,
                                    public ::testing::WithParamInterface<HeaderOnlyCase> {};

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
TEST_F(CompressedImgTest, ShortFormStartingWithFf18IsReadAsLongForm) {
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

  const Bytes output = Convert(file);
  EXPECT_EQ(CimgHeaderSize, 184);
  EXPECT_EQ(TrackMapOffset, 16);
  EXPECT_EQ(HighestCylinder, 1);
  EXPECT_EQ(TrackSectors, 1);
  // The one record is beyond cylinder 1: four absent tracks.
  EXPECT_TRUE(SameBytes(output, Filled(4 * kSectorBytes, 0)));
}

struct BeyondMapCase {
  const char* title;
  bool long_form;
  std::uint8_t highest_cylinder;
  std::size_t map_length;
};

class CompressedImgBeyondMapTest : public CompressedImgTest,
                                   public ::testing::WithParamInterface<BeyondMapCase> {};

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
  const std::size_t header = c.long_form ? kCimgLongHeaderSize : kCimgShortHeaderSize;
  ASSERT_EQ(std::count(file.begin() + (c.long_form ? 16 : 2), file.begin() + header, 1),
            static_cast<std::ptrdiff_t>(c.map_length));

  const Bytes output = Convert(file);
  EXPECT_EQ(HighestCylinder, c.highest_cylinder);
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

class CompressedImgDamagedTest : public CompressedImgTest,
                                 public ::testing::WithParamInterface<DamagedCase> {};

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

// The file loses its last 100 bytes between recognition and conversion: the
// second body decodes only the bytes still there, and the rest of the track
// is zero (not bytes of the first, longer body).
// A small file is converted from the bytes its check read: cutting it in
// between changes nothing.
TEST_F(CompressedImgTest, ASmallFileIsConvertedAsItWasChecked) {
  HandMade f;
  f.map = {1, 1};
  f.bodies = {Concat({0xFF}, Pattern(kSectorBytes, 0x11)),
              Concat({0xFF}, Pattern(kSectorBytes, 0x81))};
  const Bytes file = Build(f);
  const DosHandle source = OpenAccepted(file);
  std::filesystem::resize_file(kSource, file.size() - 100);
  const Bytes output = ConvertAndClose(source);
  EXPECT_TRUE(SameBytes(output, Concat(Pattern(kSectorBytes, 0x11), Pattern(kSectorBytes, 0x81))));
}

// A file too large to be kept whole (40 cylinders of 127-sector tracks that
// do not pack: over 5 MB) is read piece by piece, by the check and again by
// the converter; cut after the check, its last body decodes only what is
// still there, and the rest of that track stays zero.
TEST_F(CompressedImgTest, ALargeFileIsReadInPiecesAndDecodesWhatIsThere) {
  constexpr std::size_t kTrack = 127 * kSectorBytes;
  HandMade f;
  f.highest_cylinder = 39;
  f.track_sectors = 127;
  f.map.assign(80, 1);
  Bytes expected;
  for (int track = 0; track < 80; ++track) {
    const Bytes data = Pattern(kTrack, static_cast<std::uint8_t>(track));
    f.bodies.push_back(Concat({0xFF}, data));
    expected.insert(expected.end(), data.begin(), data.end());
  }
  const Bytes file = Build(f);
  ASSERT_GT(file.size(), 5'000'000u);
  const DosHandle source = OpenAccepted(file);
  std::filesystem::resize_file(kSource, file.size() - 100);
  std::fill(expected.end() - 100, expected.end(), std::uint8_t{0});
  EXPECT_TRUE(SameBytes(ConvertAndClose(source), expected));
}

// --- Outcome and progress bar -----------------------------------------------

TEST_F(CompressedImgTest, ConverterReturnsAtOnceAfterAFailure) {
  const DosHandle source = OpenAccepted(SmallFile(true));
  DosHandle destination = 0;
  DosfCreate(kOutput, destination, kAccessWrite, 0);
  ASSERT_TRUE(DosfOk());
  DosfLastOk = false;
  EXPECT_FALSE(DecompressImg(source, destination));
  DosfClose(destination);
  DosfClose(source);
  EXPECT_EQ(std::filesystem::file_size(kOutput), 0u);
  EXPECT_TRUE(screen_.AllLines().empty());
  EXPECT_EQ(screen_.CursorColumn(), 1);
  EXPECT_EQ(screen_.CursorRow(), 1);
}

// Every write fails (the output is open for reading only): the conversion
// still runs to its end, takes its bar away and reports true.
TEST_F(CompressedImgTest, FailedWritesDoNotStopTheConversion) {
  const DosHandle source = OpenAccepted(SmallFile(true));
  ASSERT_TRUE(WriteFileBytes(kOutput, {}));
  DosHandle destination = 0;
  DosfOpen(kOutput, destination, kAccessRead, kOpenExisting);
  ASSERT_TRUE(DosfOk());
  EXPECT_TRUE(DecompressImg(source, destination));
  DosfClose(destination);
  DosfClose(source);
  EXPECT_EQ(std::filesystem::file_size(kOutput), 0u);
  EXPECT_TRUE(screen_.AllLines().empty());
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

constexpr int kBarRow = 3;

using BarRow = std::vector<ScreenCell>;

// One cylinder: a stored track and an absent one, each a step of the bar.
TEST_F(CompressedImgTest, ProgressBarShowsEachTrackAndIsGoneAfterwards) {
  WriteLine("line 1");
  WriteLine("line 2");
  PlaceCursor(1, kBarRow + 1);
  Write("below");
  PlaceCursor(1, kBarRow);
  HandMade f;
  f.map = {1, 0};
  f.bodies = {EncodeTrackBody(Pattern(kSectorBytes, 1))};
  const DosHandle source = OpenAccepted(Build(f));

  // A step is drawn when the percentage stands just left of the cursor and
  // the colours are back to light grey.
  std::vector<BarRow> steps;
  screen_.SetObserver([&steps](const MemoryScreen& screen) {
    if (screen.CursorRow() != kBarRow || screen.CursorColumn() < 2) return;
    if (screen.Foreground() != kLightGray) return;
    if (screen.At(screen.CursorColumn() - 1, kBarRow).character != '%') return;
    steps.push_back(RowCells(screen, kBarRow));
  });
  const Bytes output = ConvertAndClose(source);
  screen_.SetObserver(nullptr);

  EXPECT_EQ(output.size(), 2 * kSectorBytes);
  ASSERT_EQ(steps.size(), 2u);
  ExpectBarCells(steps[0], 37, "50%");
  ExpectBarCells(steps[1], 74, "100%");
  EXPECT_EQ(screen_.RowText(1), "line 1");
  EXPECT_EQ(screen_.RowText(2), "line 2");
  EXPECT_EQ(screen_.RowText(kBarRow), "below");
  EXPECT_EQ(screen_.RowText(kBarRow + 1), "");
  EXPECT_EQ(screen_.CursorColumn(), 1);
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
}

}  // namespace

}  // namespace kestra
