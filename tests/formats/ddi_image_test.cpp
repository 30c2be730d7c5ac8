// DDI images of both header forms, built from mtools images and converted
// in memory: the header parsers, which files are taken, the plain images
// they become, and the progress on the way.
#include "formats/ddi_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "formats/boot_params.h"
#include "tests/formats/io_doubles.h"
#include "tests/support/case_name.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/first_difference.h"
#include "tests/support/image_builder.h"
#include "tests/support/little_endian.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSector = 512;
// A track of the 1.44 MB disks the tests convert.
constexpr std::size_t kTrackSectors = 18;
constexpr std::size_t kTrack = kTrackSectors * kSector;
// Where the boot parameters of the image inside stand in each header form.
constexpr std::size_t kImBoot = 18 * kSector;  // disk type 4
constexpr std::size_t kMsdBoot = 1280;

// Table cases show as their titles in failure messages.
template <class Case>
requires requires(const Case& c) {
  c.title;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.title;
}

// The first sectors of plain, then zeros up to total_bytes.
Bytes DataThenZeros(const Bytes& plain, std::size_t sectors, std::size_t total_bytes) {
  Bytes bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(sectors * kSector));
  bytes.resize(total_bytes, 0);
  return bytes;
}

// A step after each whole data track (i x S / T16), none for the zero-padded
// partial track, and one after each zero track, counting up to the whole
// disk (1 - (j - 1) x S / T16 for j from the zero tracks down); each with the
// output written so far.
// The whole data tracks go out kDdiChunkBytes at a time: a track's step
// comes once the piece that holds its last byte is written.

std::vector<StepLog::Seen> ExpectedSteps(std::size_t per_track, std::size_t total,
                                         std::size_t data_sectors) {
  const std::size_t track_bytes = per_track * kSector;
  std::vector<StepLog::Seen> steps;
  const std::size_t full = data_sectors / per_track;
  for (std::size_t i = 1; i <= full; ++i) {
    const std::size_t pieces = (i * track_bytes + kDdiChunkBytes - 1) / kDdiChunkBytes;
    const std::size_t written = std::min(pieces * kDdiChunkBytes, full * track_bytes);
    steps.push_back({static_cast<double>(i * per_track) / static_cast<double>(total), written});
  }
  const std::size_t data_tracks = full + (data_sectors % per_track != 0 ? 1 : 0);
  const std::size_t zero = data_sectors < total ? (total - data_sectors) / per_track : 0;
  for (std::size_t j = zero; j >= 1; --j) {
    steps.push_back({1.0 - static_cast<double>((j - 1) * per_track) / static_cast<double>(total),
                     (data_tracks + zero - j + 1) * track_bytes});
  }
  return steps;
}

void ExpectSteps(const StepLog& log, const std::vector<StepLog::Seen>& expected) {
  ASSERT_EQ(log.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_DOUBLE_EQ(log.steps[i].fraction, expected[i].fraction);
    EXPECT_EQ(log.steps[i].written, expected[i].written);
  }
}

std::optional<DdiImage> Recognise(const Bytes& file) {
  MemorySource source(file);
  return IsDdiImage(source);
}

bool IsPlain(const Bytes& output) {
  MemorySource source(output);
  return IsUncompressedImg(source).has_value();
}

class DdiImageTest : public TempDirTest {
 protected:
  // A freshly formatted plain image of that many KB, most of it one file of
  // bytes that differ from sector to sector, so that a track taken from or
  // put in the wrong place shows.
  Bytes PlainImage(const std::string& kilobytes) {
    const std::string image = "plain" + kilobytes + ".img";
    EXPECT_EQ(RunMtool("mformat", image, {"-C", "-f", kilobytes, "-N", "12345678", "::"}), 0);
    std::string fill(std::stoul(kilobytes) * 1024 * 8 / 10, '\0');
    std::uint32_t seed = 2463534242u;
    for (char& c : fill) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      c = static_cast<char>(seed);
    }
    WriteFile("fill.bin", fill);
    EXPECT_TRUE(CopyIntoImage(image, "fill.bin"));
    const std::string content = ReadFile(image);
    return Bytes(content.begin(), content.end());
  }

  // Converts image from file into output_, its steps into steps_.
  bool Convert(const DdiImage& image, ByteSource& file) {
    return DdiToImg(image, file, output_, steps_);
  }
  bool Convert(const DdiImage& image, const Bytes& file) {
    MemorySource source(file);
    return Convert(image, source);
  }
  // Recognises file and converts it; false when either fails.
  bool RecogniseAndConvert(const Bytes& file) {
    const std::optional<DdiImage> image = Recognise(file);
    EXPECT_TRUE(image.has_value()) << "not recognised";
    return image && Convert(*image, file);
  }

  MemorySink output_;
  StepLog steps_{output_.Bytes()};
};

// IM form: each disk type, with all data or only the first sectors of it.
struct ImCase {
  const char* title;
  const char* kilobytes;
  std::uint8_t disk_type;
  std::size_t data_sectors;  // kAllSectors: the whole image
  std::uint8_t highest_cylinder;
  std::uint8_t track_sectors;
};

class ImConversionTest : public DdiImageTest, public ::testing::WithParamInterface<ImCase> {};

TEST_P(ImConversionTest, BecomesThePlainImageWithZerosForTheMissingSectors) {
  SKIP_WITHOUT_MTOOLS();
  const ImCase& c = GetParam();
  const Bytes plain = PlainImage(c.kilobytes);
  const std::size_t sectors = std::min(c.data_sectors, plain.size() / kSector);
  const Bytes file = MakeImDdi(plain, c.disk_type, c.data_sectors);

  const std::optional<DdiImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->header,
            (DdiHeader{c.track_sectors * 512u, c.highest_cylinder, c.track_sectors}));
  EXPECT_EQ(image->boot.TotalSectors16, plain.size() / kSector);

  ASSERT_TRUE(Convert(*image, file));
  EXPECT_EQ(FirstDifference(output_.Bytes(), DataThenZeros(plain, sectors, plain.size())), "");
  EXPECT_TRUE(IsPlain(output_.Bytes()));
  ExpectSteps(steps_, ExpectedSteps(c.track_sectors, plain.size() / kSector, sectors));
}

INSTANTIATE_TEST_SUITE_P(
    DiskTypes, ImConversionTest,
    ::testing::Values(ImCase{"type 1 360 KB", "360", 1, kAllSectors, 39, 9},
                      ImCase{"type 2 1200 KB", "1200", 2, kAllSectors, 79, 15},
                      ImCase{"type 3 720 KB", "720", 3, kAllSectors, 79, 9},
                      ImCase{"type 4 1440 KB", "1440", 4, kAllSectors, 79, 18},
                      // 5 whole tracks, one of 10 data and 8 zero sectors, 154 zero tracks.
                      ImCase{"type 4 first 100 sectors", "1440", 4, 100, 79, 18},
                      // No whole data track in front of the partial one.
                      ImCase{"type 2 boot sector only", "1200", 2, 1, 79, 15},
                      ImCase{"type 3 ten whole tracks", "720", 3, 90, 79, 9},
                      ImCase{"type 1 one sector short", "360", 1, 719, 39, 9}),
    CaseName<ImCase>);

TEST_F(DdiImageTest, PartialTrackGetsNoProgressStep) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("1440");
  ASSERT_TRUE(RecogniseAndConvert(MakeImDdi(plain, 4, 100)));
  EXPECT_EQ(output_.Bytes().size(), 1474560u);

  // 5 data tracks + 154 zero tracks; 18 x 512 bytes a track.
  ASSERT_EQ(steps_.steps.size(), 159u);
  // The 5 whole tracks go out in one piece, each step after it.
  const std::vector<StepLog::Seen> first{{18.0 / 2880, 5 * kTrack},
                                         {36.0 / 2880, 5 * kTrack},
                                         {54.0 / 2880, 5 * kTrack},
                                         {72.0 / 2880, 5 * kTrack},
                                         {90.0 / 2880, 5 * kTrack},
                                         // 7 tracks written: the 6th (partial) one made no step.
                                         {1.0 - 2754.0 / 2880, 7 * kTrack}};
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_DOUBLE_EQ(steps_.steps[i].fraction, first[i].fraction);
    EXPECT_EQ(steps_.steps[i].written, first[i].written);
  }
  EXPECT_EQ(steps_.steps.back().fraction, 1.0);
  EXPECT_EQ(steps_.steps.back().written, 1474560u);
}

// MSD form: the geometry comes from the header, divided by the boot sector's
// heads and kept in 8 bits.
struct MsdCase {
  const char* title;
  const char* kilobytes;
  std::uint16_t track_count;
  std::uint16_t cylinder_sectors;
  std::uint8_t highest_cylinder;
  std::uint8_t track_sectors;
};

class MsdConversionTest : public DdiImageTest, public ::testing::WithParamInterface<MsdCase> {};

TEST_P(MsdConversionTest, IsTakenAndBecomesThePlainImage) {
  SKIP_WITHOUT_MTOOLS();
  const MsdCase& c = GetParam();
  const Bytes plain = PlainImage(c.kilobytes);
  const Bytes file = MakeMsdDdi(plain, c.track_count, c.cylinder_sectors);

  const std::optional<DdiImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->header, (DdiHeader{1280, c.highest_cylinder, c.track_sectors}));

  ASSERT_TRUE(Convert(*image, file));
  EXPECT_EQ(FirstDifference(output_.Bytes(), plain), "");
  EXPECT_TRUE(IsPlain(output_.Bytes()));
  ExpectSteps(steps_,
              ExpectedSteps(c.track_sectors, plain.size() / kSector, plain.size() / kSector));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MsdConversionTest,
    ::testing::Values(MsdCase{"1440 KB", "1440", 160, 36, 79, 18},
                      MsdCase{"720 KB", "720", 160, 18, 79, 9},
                      // 36 sectors of 512 bytes a track, in one read and one write each.
                      MsdCase{"2880 KB", "2880", 160, 72, 79, 36},
                      // 336 cylinders: 335 keeps its low 8 bits, 79.
                      MsdCase{"track count past 8 bits", "1440", 672, 36, 79, 18},
                      // 274 sectors a track: the low 8 bits are 18.
                      MsdCase{"sectors per cylinder past 8 bits", "1440", 160, 548, 79, 18}),
    CaseName<MsdCase>);

TEST_F(DdiImageTest, MsdBytesAfterTheLastWholeSectorAreLeftOut) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("1440");
  Bytes ddi = MakeMsdDdi(plain, 160, 36);
  ddi.insert(ddi.end(), 100, 0xEE);
  ASSERT_TRUE(RecogniseAndConvert(ddi));
  EXPECT_EQ(FirstDifference(output_.Bytes(), plain), "");
}

// Data that ends inside a sector keeps the bytes it has; the plain image is
// readable up to there, and what follows is missing rather than zeros.
TEST_F(DdiImageTest, DataEndingInsideASectorKeepsItsBytesAndSaysWhereItEnds) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("1440");
  Bytes ddi = MakeMsdDdi(plain, 160, 36, 100);
  ddi.insert(ddi.end(), plain.begin() + 100 * kSector, plain.begin() + 100 * kSector + 200);
  const std::optional<DdiImage> image = Recognise(ddi);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(DdiReadableBytes(*image, ddi.size()), std::uint64_t{100 * kSector + 200});
  ASSERT_TRUE(Convert(*image, ddi));
  Bytes expected = DataThenZeros(plain, 100, plain.size());
  std::copy_n(plain.begin() + 100 * kSector, 200, expected.begin() + 100 * kSector);
  EXPECT_EQ(FirstDifference(output_.Bytes(), expected), "");
  // Ending at a sector's end is a short DDI: its missing sectors are zeros.
  EXPECT_EQ(DdiReadableBytes(*image, kMsdBoot + 100 * kSector), std::nullopt);
}

// A track of 200 sectors is 102,400 bytes: its length does not fit in 16 bits.
TEST_F(DdiImageTest, TracksLongerThan64KiBMoveWhole) {
  SKIP_WITHOUT_MTOOLS();
  Bytes disk = PlainImage("1440");
  disk.resize(200 * kSector);
  Put16(disk, 19, 200);  // TotalSectors16
  Put16(disk, 24, 200);  // SectorsPerTrack
  Put16(disk, 26, 1);    // HeadCount
  const Bytes file = MakeMsdDdi(disk, 1, 200);
  const std::optional<DdiImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->header, (DdiHeader{1280, 0, 200}));
  ASSERT_TRUE(Convert(*image, file));
  EXPECT_EQ(FirstDifference(output_.Bytes(), disk), "");
  EXPECT_TRUE(IsPlain(output_.Bytes()));
  ExpectSteps(steps_, ExpectedSteps(200, 200, 200));
}

// Files that are no DDI image, each made from a 1.44 MB plain image.
struct RefusedCase {
  const char* title;
  Bytes (*make)(const Bytes& plain);
};

class RefusedTest : public DdiImageTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, IsNoDdiImage) {
  SKIP_WITHOUT_MTOOLS();
  EXPECT_FALSE(Recognise(GetParam().make(PlainImage("1440"))).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedTest,
    ::testing::Values(RefusedCase{"IM one byte past whole sectors",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    ddi.push_back(0);
                                    return ddi;
                                  }},
                      // 85 cylinders of 36 sectors a track on two heads: past
                      // the largest floppy, however well it agrees.
                      RefusedCase{"MSD geometry past the largest floppy",
                                  [](const Bytes& plain) {
                                    Bytes disk = plain;
                                    disk.resize(std::size_t{85} * 2 * 36 * kSector);
                                    Put16(disk, 19, 85 * 2 * 36);
                                    Put16(disk, 24, 36);
                                    Put16(disk, 26, 2);
                                    return MakeMsdDdi(disk, 170, 72);
                                  }},
                      RefusedCase{"IM disk type 0",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    ddi[10] = 0;
                                    return ddi;
                                  }},
                      RefusedCase{"IM disk type 5",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    ddi[10] = 5;
                                    return ddi;
                                  }},
                      RefusedCase{"IM 16-bit total 0, 32-bit total 2880",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    Put16(ddi, kImBoot + 19, 0);
                                    Put32(ddi, kImBoot + 32, 2880);
                                    return ddi;
                                  }},
                      // Cylinders x 0 heads x 18 sectors is 0, as is the total: both are divisors.
                      RefusedCase{"IM no heads and total 0",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    Put16(ddi, kImBoot + 19, 0);
                                    Put16(ddi, kImBoot + 26, 0);
                                    return ddi;
                                  }},
                      RefusedCase{"IM 1024 bytes per sector",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    Put16(ddi, kImBoot + 11, 1024);
                                    return ddi;
                                  }},
                      RefusedCase{"IM type of 15 sectors a track on an 18-sector disk",
                                  [](const Bytes& plain) { return MakeImDdi(plain, 2); }},
                      RefusedCase{"IM total one below cylinders x heads x sectors",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    Put16(ddi, kImBoot + 19, 2879);
                                    return ddi;
                                  }},
                      RefusedCase{"IM header only",
                                  [](const Bytes& plain) { return MakeImDdi(plain, 4, 0); }},
                      RefusedCase{"IM shorter than its header",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    ddi.resize(kImBoot / 2);
                                    return ddi;
                                  }},
                      // Dividing by the head count would end the program.
                      RefusedCase{"MSD no heads",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeMsdDdi(plain, 160, 36);
                                    Put16(ddi, kMsdBoot + 26, 0);
                                    return ddi;
                                  }},
                      // 80 x 2 x 0 equals a total of 0: only the zero checks refuse it.
                      RefusedCase{"MSD no sectors per track and total 0",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeMsdDdi(plain, 160, 0);
                                    Put16(ddi, kMsdBoot + 19, 0);
                                    Put16(ddi, kMsdBoot + 24, 0);
                                    return ddi;
                                  }},
                      RefusedCase{"MSD 30 sectors per cylinder",
                                  [](const Bytes& plain) { return MakeMsdDdi(plain, 160, 30); }},
                      RefusedCase{"MSD 1024 bytes per sector",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeMsdDdi(plain, 160, 36);
                                    Put16(ddi, kMsdBoot + 11, 1024);
                                    return ddi;
                                  }},
                      RefusedCase{"MSD header only",
                                  [](const Bytes& plain) { return MakeMsdDdi(plain, 160, 36, 0); }},
                      RefusedCase{"MSD boot parameters cut short",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeMsdDdi(plain, 160, 36);
                                    ddi.resize(kMsdBoot + 40);
                                    return ddi;
                                  }},
                      RefusedCase{"MSD text only",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeMsdDdi(plain, 160, 36);
                                    ddi.resize(20);
                                    return ddi;
                                  }},
                      RefusedCase{"MSD text of version 2",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeMsdDdi(plain, 160, 36);
                                    ddi[18] = '2';
                                    return ddi;
                                  }},
                      RefusedCase{"MSD text without its blank",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeMsdDdi(plain, 160, 36);
                                    ddi[19] = 0;
                                    return ddi;
                                  }},
                      RefusedCase{"plain image", [](const Bytes& plain) { return plain; }},
                      RefusedCase{"empty file", [](const Bytes&) { return Bytes{}; }}),
    CaseName<RefusedCase>);

// What the headers say, before and apart from the check of the geometry.
TEST_F(DdiImageTest, HeadersAreReadWhateverTheBootSectorSays) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes msd = MakeMsdDdi(PlainImage("1440"), 160, 30);
  const BootParamBlock msd_boot =
      ParseBootParams(std::span(msd).subspan<kMsdBoot + kBootParamsOffset, kBootParamBytes>());
  ASSERT_TRUE(IsMsdHeader(msd));
  const std::optional<DdiHeader> msd_header =
      ParseMsdHeader(std::span(msd).first<kMsdHeaderSize>(), msd_boot);
  ASSERT_TRUE(msd_header.has_value());
  EXPECT_EQ(*msd_header, (DdiHeader{1280, 79, 15}));
  EXPECT_EQ(msd_boot.SectorsPerTrack, 18);
  EXPECT_FALSE(GeometryAgrees(*msd_header, msd_boot));

  const Bytes im = MakeImDdi(PlainImage("720"), 4);
  EXPECT_FALSE(IsMsdHeader(im));
  const std::optional<DdiHeader> im_header = ParseImHeader(im);
  ASSERT_TRUE(im_header.has_value());
  EXPECT_EQ(*im_header, (DdiHeader{9216, 79, 18}));
  const BootParamBlock im_boot =
      ParseBootParams(std::span(im).subspan<kImBoot + kBootParamsOffset, kBootParamBytes>());
  EXPECT_EQ(im_boot.SectorsPerTrack, 9);
  EXPECT_EQ(im_boot.TotalSectors16, 1440);
  EXPECT_FALSE(GeometryAgrees(*im_header, im_boot));
}

// The IM header alone: its letters and disk type, from the first 11 bytes.
struct ImHeaderCase {
  const char* title;
  Bytes start;
  std::optional<DdiHeader> header;
};

class ImHeaderTest : public ::testing::TestWithParam<ImHeaderCase> {};

TEST_P(ImHeaderTest, NamesTheDiskType) {
  EXPECT_EQ(ParseImHeader(GetParam().start), GetParam().header);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ImHeaderTest,
    ::testing::Values(
        ImHeaderCase{"type 1", {'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 1}, DdiHeader{4608, 39, 9}},
        ImHeaderCase{"type 2", {'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 2}, DdiHeader{7680, 79, 15}},
        ImHeaderCase{"type 3", {'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 3}, DdiHeader{4608, 79, 9}},
        ImHeaderCase{
            "type 4 and more", {'I', 'M', 7, 7, 7, 7, 7, 7, 7, 7, 4, 9}, DdiHeader{9216, 79, 18}},
        ImHeaderCase{"type 0", {'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        ImHeaderCase{"type 5", {'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 5}, std::nullopt},
        ImHeaderCase{"lower case letters", {'i', 'm', 0, 0, 0, 0, 0, 0, 0, 0, 4}, std::nullopt},
        ImHeaderCase{"cut before the type", {'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        ImHeaderCase{"empty", {}, std::nullopt}),
    CaseName<ImHeaderCase>);

// More data sectors than the boot sector's total: every data track is
// copied, no zero track follows, and the plain-image check refuses the result.
struct LongDataCase {
  const char* title;
  std::size_t extra_sectors;
};

class LongDataTest : public DdiImageTest, public ::testing::WithParamInterface<LongDataCase> {};

TEST_P(LongDataTest, CopiesEveryDataTrackAndNoZeroTrack) {
  SKIP_WITHOUT_MTOOLS();
  Bytes data = PlainImage("1440");
  for (std::size_t i = 0; i < GetParam().extra_sectors * kSector; ++i) {
    data.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  }
  ASSERT_TRUE(RecogniseAndConvert(MakeImDdi(data, 4)));

  const std::size_t sectors = data.size() / kSector;
  const std::size_t tracks = (sectors + 17) / 18;
  EXPECT_EQ(FirstDifference(output_.Bytes(), DataThenZeros(data, sectors, tracks * 18 * kSector)),
            "");
  EXPECT_FALSE(IsPlain(output_.Bytes()));
  ExpectSteps(steps_, ExpectedSteps(18, 2880, sectors));
}

INSTANTIATE_TEST_SUITE_P(Extra, LongDataTest,
                         ::testing::Values(LongDataCase{"one track more", 18},
                                           LongDataCase{"a track and two sectors more", 20},
                                           // (2880 - 2885) / 18 truncates to 0.
                                           LongDataCase{"five sectors more", 5}),
                         CaseName<LongDataCase>);

// A source that cannot be read is no DDI image, at whichever read it fails.
struct UnreadableCase {
  const char* title;
  bool msd;
  FailingSource::Fault fault;
  int good_reads;
};

class UnreadableTest : public DdiImageTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableTest, IsRefused) {
  SKIP_WITHOUT_MTOOLS();
  const UnreadableCase& c = GetParam();
  const Bytes plain = PlainImage("1440");
  const Bytes file = c.msd ? MakeMsdDdi(plain, 160, 36) : MakeImDdi(plain, 4);
  ASSERT_TRUE(Recognise(file).has_value());
  FailingSource source(file, c.fault, c.good_reads);
  EXPECT_FALSE(IsDdiImage(source).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableTest,
    ::testing::Values(UnreadableCase{"IM size", false, FailingSource::Fault::kSize, 0},
                      UnreadableCase{"IM header", false, FailingSource::Fault::kReads, 0},
                      UnreadableCase{"IM boot sector", false, FailingSource::Fault::kReads, 1},
                      UnreadableCase{"MSD header", true, FailingSource::Fault::kReads, 0},
                      UnreadableCase{"MSD boot sector", true, FailingSource::Fault::kReads, 1}),
    CaseName<UnreadableCase>);

// The MSD form never asks for the size: a source without one is read.
TEST_F(DdiImageTest, MsdFormIsTakenWithoutTheSize) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes file = MakeMsdDdi(PlainImage("1440"), 160, 36);
  FailingSource source(file, FailingSource::Fault::kSize);
  EXPECT_TRUE(IsDdiImage(source).has_value());
}

// Values no accepted file has: the converter refuses them rather than divide.
TEST_F(DdiImageTest, ConverterRefusesABootSectorWithoutTrackOrTotal) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes file = MakeImDdi(PlainImage("1440"), 4);
  for (const bool no_track : {true, false}) {
    SCOPED_TRACE(no_track ? "no sectors per track" : "no total");
    std::optional<DdiImage> image = Recognise(file);
    ASSERT_TRUE(image.has_value());
    if (no_track) {
      image->boot.SectorsPerTrack = 0;
    } else {
      image->boot.TotalSectors16 = 0;
    }
    EXPECT_FALSE(Convert(*image, file));
    EXPECT_TRUE(output_.Bytes().empty());
    EXPECT_TRUE(steps_.steps.empty());
  }
}

// The first read or write of the conversion fails: false, and no step.
struct FailureCase {
  const char* title;
  FailingSource::Fault source_fault;
  int good_reads;
  std::uint64_t output_room;
  std::size_t written;
};

class FirstTrackFailureTest : public DdiImageTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FirstTrackFailureTest, StopsBeforeAnyStep) {
  SKIP_WITHOUT_MTOOLS();
  const FailureCase& c = GetParam();
  const Bytes file = MakeImDdi(PlainImage("1440"), 4);
  const std::optional<DdiImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  FailingSource source(file, c.source_fault, c.good_reads);
  LimitedSink output(c.output_room);
  StepLog steps(output.Bytes());
  EXPECT_FALSE(DdiToImg(*image, source, output, steps));
  EXPECT_EQ(output.Bytes().size(), c.written);
  EXPECT_TRUE(steps.steps.empty());
  // A source whose size cannot be taken is given up before the copy starts,
  // so no bar is drawn; a copy that fails at its first track has started.
  EXPECT_EQ(steps.steps_before_start.has_value(), c.source_fault != FailingSource::Fault::kSize);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirstTrackFailureTest,
    ::testing::Values(FailureCase{"source size", FailingSource::Fault::kSize, 0, 1u << 30, 0},
                      FailureCase{"source read", FailingSource::Fault::kReads, 0, 1u << 30, 0},
                      FailureCase{"destination write", FailingSource::Fault::kReads, 1000, 0, 0},
                      // A track written short is a failed write.
                      FailureCase{"destination full inside the first track",
                                  FailingSource::Fault::kReads, 1000, 9000, 9000}),
    CaseName<FailureCase>);

// The source loses its end while the third track is reported: the fourth
// read comes back short, which must not be written as a track.
TEST_F(DdiImageTest, SourceCutShortOnTheWayStopsAfterTheTracksRead) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("1440");
  const Bytes file = MakeImDdi(plain, 4);
  const std::optional<DdiImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  CuttableSource source(file);
  // Cut inside the second piece, once the first is read and written.
  steps_.after_step = [&source](std::size_t steps) {
    if (steps == 3) source.Cut(9216 + kDdiChunkBytes + std::size_t{3} * 9216 + 100);
  };
  EXPECT_FALSE(Convert(*image, source));
  std::vector<StepLog::Seen> expected;
  for (std::size_t i = 1; i <= kDdiChunkBytes / kTrack; ++i) {
    expected.push_back({static_cast<double>(i * 18) / 2880, kDdiChunkBytes});
  }
  ExpectSteps(steps_, expected);
  EXPECT_EQ(FirstDifference(output_.Bytes(),
                            DataThenZeros(plain, kDdiChunkBytes / kSector, kDdiChunkBytes)),
            "");
}

// A source that shrank below its header before the conversion holds no
// data: every track is a zero track.
TEST_F(DdiImageTest, SourceCutInsideItsHeaderGivesZeroTracks) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes file = MakeImDdi(PlainImage("720"), 3);
  const std::optional<DdiImage> image = Recognise(file);
  ASSERT_TRUE(image.has_value());
  CuttableSource source(file);
  source.Cut(100);
  ASSERT_TRUE(Convert(*image, source));
  EXPECT_EQ(FirstDifference(output_.Bytes(), Bytes(737280, 0)), "");
  ExpectSteps(steps_, ExpectedSteps(9, 1440, 0));
}

}  // namespace

}  // namespace kestra
