// DDI images of both header forms, built from mtools images: which files are
// taken, the plain images they become, and the progress bar on the way.
#include "formats/ddi_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "console/memory_screen.h"
#include "dosfile/file_handles.h"
#include "dosfile/flags.h"
#include "formats/boot_params.h"
#include "tests/support/case_name.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/little_endian.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fd_source.h"

namespace kestra {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSector = 512;
constexpr int kBarRow = 3;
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

// Empty when equal; otherwise where the two first part.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  const auto mismatch = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (mismatch.first == got.end() && mismatch.second == want.end()) return {};
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(mismatch.first - got.begin());
}

// The first sectors of plain, then zeros up to total_bytes.
Bytes DataThenZeros(const Bytes& plain, std::size_t sectors, std::size_t total_bytes) {
  Bytes bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(sectors * kSector));
  bytes.resize(total_bytes, 0);
  return bytes;
}

// The bar's row, one character a cell: fill cells as '#', the rest as shown.
std::string BarPicture(const MemoryScreen& screen) {
  std::string row;
  for (int column = 1; column <= screen.Columns(); ++column) {
    const ScreenCell& cell = screen.At(column, kBarRow);
    row += cell.background == kGreen ? '#' : cell.character;
  }
  return row;
}

std::string FramePicture() {
  return " |" + std::string(74, '-') + "|" + std::string(3, ' ');
}

// What the bar shows for a fraction (one beyond 1 shows as the full bar).
std::string BarFor(double fraction) {
  const double f = std::min(fraction, 1.0);
  const auto width = static_cast<std::size_t>(std::nearbyint(f * 74));
  const std::string percentage = std::to_string(static_cast<int>(std::nearbyint(f * 100))) + "%";
  std::string row = FramePicture();
  row.replace(2, width, std::string(width, '#'));
  row.replace(37, percentage.size(), percentage);
  return row;
}

struct BarStep {
  std::string picture;
  std::uintmax_t written = 0;  // destination bytes when the step was drawn
};

// The frame, then a step after each whole data track (i x S / T16), none for
// the zero-padded partial track, and one after each zero track, counting up
// to the whole disk (1 - (j - 1) x S / T16 for j from the zero tracks down).
std::vector<BarStep> ExpectedSteps(std::size_t per_track, std::size_t total,
                                   std::size_t data_sectors) {
  const std::size_t track_bytes = per_track * kSector;
  std::vector<BarStep> steps{{FramePicture(), 0}};
  const std::size_t full = data_sectors / per_track;
  for (std::size_t i = 1; i <= full; ++i) {
    steps.push_back({BarFor(static_cast<double>(i * per_track) / total), i * track_bytes});
  }
  const std::size_t data_tracks = full + (data_sectors % per_track != 0 ? 1 : 0);
  const std::size_t zero = data_sectors < total ? (total - data_sectors) / per_track : 0;
  for (std::size_t j = zero; j >= 1; --j) {
    steps.push_back({BarFor(1.0 - static_cast<double>((j - 1) * per_track) / total),
                     (data_tracks + zero - j + 1) * track_bytes});
  }
  return steps;
}

class DdiImageTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ResetDosfFlags();
    ResetBootParams();
    ResetDdiImage();
    InstallConsole(&screen_);
    WriteLine("line 1");
    WriteLine("line 2");
  }
  void TearDown() override {
    ResetConsole();
    ResetDdiImage();
    ResetBootParams();
    ResetDosfFlags();
    TempDirTest::TearDown();
  }

  Bytes Load(const std::string& name) const {
    const std::string content = ReadFile(name);
    return Bytes(content.begin(), content.end());
  }
  void Save(const std::string& name, const Bytes& bytes) const {
    WriteFile(name, std::string(bytes.begin(), bytes.end()));
  }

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
    return Load(image);
  }

  DosHandle Open(const std::string& name, std::uint8_t mode) {
    DosHandle handle = 0;
    DosfOpen(name, handle, mode, kOpenExisting);
    EXPECT_TRUE(DosfOk()) << "cannot open " << name;
    return handle;
  }
  DosHandle Create(const std::string& name) {
    DosHandle handle = 0;
    DosfCreate(name, handle, kAccessReadWrite, 0);
    EXPECT_TRUE(DosfOk()) << "cannot create " << name;
    return handle;
  }

  bool Recognise(const std::string& name) {
    const DosHandle handle = Open(name, kAccessRead);
    const bool accepted = IsDdiImage(handle);
    DosfClose(handle);
    return accepted;
  }
  bool IsPlain(const std::string& name) {
    const DosHandle handle = Open(name, kAccessRead);
    FdSource source(handle);
    const bool plain = IsUncompressedImg(source).has_value();
    DosfClose(handle);
    return plain;
  }
  // The converter from source into a new file out.
  bool Convert(const std::string& source, const std::string& out) {
    const DosHandle in = Open(source, kAccessRead);
    const DosHandle destination = Create(out);
    const bool converted = DdiToImg(in, destination);
    DosfClose(in);
    DosfClose(destination);
    return converted;
  }

  // Records the bar's row whenever a drawing step has ended (the colour goes
  // back to light grey after the magenta of the frame or the percentage),
  // with the size of out at that moment; then calls after_step.
  void WatchBar(const std::string& out, std::function<void(std::size_t)> after_step = {}) {
    screen_.SetObserver([this, out, after_step](const MemoryScreen& screen) {
      const bool step_ended =
          screen.Foreground() == kLightGray && last_foreground_ == kLightMagenta;
      last_foreground_ = screen.Foreground();
      if (!step_ended) return;
      std::error_code error;
      steps_.push_back({BarPicture(screen), fs::file_size(out, error)});
      if (after_step) after_step(steps_.size());
    });
  }
  void ExpectSteps(const std::vector<BarStep>& expected) const {
    ASSERT_EQ(steps_.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(steps_[i].picture, expected[i].picture);
      EXPECT_EQ(steps_[i].written, expected[i].written);
    }
  }
  // The bar's row deleted again, the cursor at its start.
  void ExpectBarGone() const {
    EXPECT_EQ(screen_.AllLines(), (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_EQ(screen_.CursorColumn(), 1);
    EXPECT_EQ(screen_.CursorRow(), kBarRow);
  }
  // Nothing drawn at all.
  void ExpectScreenUntouched() const {
    ExpectBarGone();
    EXPECT_TRUE(screen_.Transcript().empty());
  }

  MemoryScreen screen_;
  int last_foreground_ = kLightGray;
  std::vector<BarStep> steps_;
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
  Save("disk.ddi", MakeImDdi(plain, c.disk_type, c.data_sectors));

  ASSERT_TRUE(Recognise("disk.ddi"));
  EXPECT_EQ(HighestCylinder, c.highest_cylinder);
  EXPECT_EQ(TrackSectors, c.track_sectors);
  EXPECT_EQ(DdiHeaderSize, c.track_sectors * 512);

  WatchBar("disk.img");
  ASSERT_TRUE(Convert("disk.ddi", "disk.img"));
  EXPECT_EQ(FirstDifference(Load("disk.img"), DataThenZeros(plain, sectors, plain.size())), "");
  EXPECT_TRUE(IsPlain("disk.img"));
  ExpectSteps(ExpectedSteps(c.track_sectors, plain.size() / kSector, sectors));
  ExpectBarGone();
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
  Save("disk.ddi", MakeImDdi(plain, 4, 100));
  ASSERT_TRUE(Recognise("disk.ddi"));
  WatchBar("disk.img");
  ASSERT_TRUE(Convert("disk.ddi", "disk.img"));
  EXPECT_EQ(fs::file_size("disk.img"), 1474560u);

  // 1 + 5 data tracks + 154 zero tracks; 18 x 512 bytes a track.
  ASSERT_EQ(steps_.size(), 160u);
  auto bar = [](std::size_t width, const std::string& percentage) {
    std::string row = FramePicture();
    row.replace(2, width, std::string(width, '#'));
    return row.replace(37, percentage.size(), percentage);
  };
  const std::vector<BarStep> first{{FramePicture(), 0},
                                   {bar(0, "1%"), 9216},
                                   {bar(1, "1%"), 2 * 9216},
                                   {bar(1, "2%"), 3 * 9216},
                                   {bar(2, "2%"), 4 * 9216},
                                   {bar(2, "3%"), 5 * 9216},
                                   // 7 tracks written: the 6th (partial) one drew nothing.
                                   {bar(3, "4%"), 7 * 9216}};
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(steps_[i].picture, first[i].picture);
    EXPECT_EQ(steps_[i].written, first[i].written);
  }
  EXPECT_EQ(steps_.back().picture, bar(74, "100%"));
  EXPECT_EQ(steps_.back().written, 1474560u);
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
  Save("disk.ddi", MakeMsdDdi(plain, c.track_count, c.cylinder_sectors));

  ASSERT_TRUE(Recognise("disk.ddi"));
  EXPECT_EQ(HighestCylinder, c.highest_cylinder);
  EXPECT_EQ(TrackSectors, c.track_sectors);
  EXPECT_EQ(DdiHeaderSize, 1280);

  WatchBar("disk.img");
  ASSERT_TRUE(Convert("disk.ddi", "disk.img"));
  EXPECT_EQ(FirstDifference(Load("disk.img"), plain), "");
  EXPECT_TRUE(IsPlain("disk.img"));
  ExpectSteps(ExpectedSteps(c.track_sectors, plain.size() / kSector, plain.size() / kSector));
  ExpectBarGone();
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
  Save("disk.ddi", ddi);
  ASSERT_TRUE(Recognise("disk.ddi"));
  ASSERT_TRUE(Convert("disk.ddi", "disk.img"));
  EXPECT_EQ(FirstDifference(Load("disk.img"), plain), "");
}

// A track of 200 sectors is 102,400 bytes: its length does not fit in 16 bits.
TEST_F(DdiImageTest, TracksLongerThan64KiBMoveWhole) {
  SKIP_WITHOUT_MTOOLS();
  Bytes disk = PlainImage("1440");
  disk.resize(200 * kSector);
  Put16(disk, 19, 200);  // TotalSectors16
  Put16(disk, 24, 200);  // SectorsPerTrack
  Put16(disk, 26, 1);    // HeadCount
  Save("disk.ddi", MakeMsdDdi(disk, 1, 200));
  ASSERT_TRUE(Recognise("disk.ddi"));
  EXPECT_EQ(HighestCylinder, 0);
  EXPECT_EQ(TrackSectors, 200);
  WatchBar("disk.img");
  ASSERT_TRUE(Convert("disk.ddi", "disk.img"));
  EXPECT_EQ(FirstDifference(Load("disk.img"), disk), "");
  EXPECT_TRUE(IsPlain("disk.img"));
  ExpectSteps(ExpectedSteps(200, 200, 200));
}

// Files that are no DDI image, each made from a 1.44 MB plain image.
struct RefusedCase {
  const char* title;
  Bytes (*make)(const Bytes& plain);
};

class RefusedTest : public DdiImageTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, IsNoDdiImageAndPrintsNothing) {
  SKIP_WITHOUT_MTOOLS();
  Save("disk.ddi", GetParam().make(PlainImage("1440")));
  EXPECT_FALSE(Recognise("disk.ddi"));
  ExpectScreenUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedTest,
    ::testing::Values(RefusedCase{"IM one byte past whole sectors",
                                  [](const Bytes& plain) {
                                    Bytes ddi = MakeImDdi(plain, 4);
                                    ddi.push_back(0);
                                    return ddi;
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

TEST_F(DdiImageTest, RefusedFileLeavesTheValuesItWasCheckedWith) {
  SKIP_WITHOUT_MTOOLS();
  Save("msd.ddi", MakeMsdDdi(PlainImage("1440"), 160, 30));
  EXPECT_FALSE(Recognise("msd.ddi"));
  EXPECT_EQ(DdiHeaderSize, 1280);
  EXPECT_EQ(HighestCylinder, 79);
  EXPECT_EQ(TrackSectors, 15);
  EXPECT_EQ(std::uint16_t{BootParams.SectorsPerTrack}, 18);

  Save("im.ddi", MakeImDdi(PlainImage("720"), 4));
  EXPECT_FALSE(Recognise("im.ddi"));
  EXPECT_EQ(DdiHeaderSize, 9216);
  EXPECT_EQ(HighestCylinder, 79);
  EXPECT_EQ(TrackSectors, 18);
  EXPECT_EQ(std::uint16_t{BootParams.SectorsPerTrack}, 9);
  EXPECT_EQ(std::uint16_t{BootParams.TotalSectors16}, 1440);
}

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
  Save("disk.ddi", MakeImDdi(data, 4));
  ASSERT_TRUE(Recognise("disk.ddi"));
  WatchBar("disk.img");
  ASSERT_TRUE(Convert("disk.ddi", "disk.img"));

  const std::size_t sectors = data.size() / kSector;
  const std::size_t tracks = (sectors + 17) / 18;
  EXPECT_EQ(FirstDifference(Load("disk.img"), DataThenZeros(data, sectors, tracks * 18 * kSector)),
            "");
  EXPECT_FALSE(IsPlain("disk.img"));
  ExpectSteps(ExpectedSteps(18, 2880, sectors));
  ExpectBarGone();
}

INSTANTIATE_TEST_SUITE_P(Extra, LongDataTest,
                         ::testing::Values(LongDataCase{"one track more", 18},
                                           LongDataCase{"a track and two sectors more", 20},
                                           // (2880 - 2885) / 18 truncates to 0.
                                           LongDataCase{"five sectors more", 5}),
                         CaseName<LongDataCase>);

TEST_F(DdiImageTest, RecogniserTouchesNothingAfterAFailedOperation) {
  SKIP_WITHOUT_MTOOLS();
  Save("disk.ddi", MakeImDdi(PlainImage("1440"), 4));
  const DosHandle handle = Open("disk.ddi", kAccessRead);
  std::int32_t position = 5;
  DosfSeek(handle, position, kSeekStart);
  DosfLastOk = false;
  EXPECT_FALSE(IsDdiImage(handle));
  EXPECT_EQ(DdiHeaderSize, 0);
  EXPECT_EQ(TrackSectors, 0);
  EXPECT_EQ(std::uint16_t{BootParams.BytesPerSector}, 0);
  position = 0;
  DosfSeek(handle, position, kSeekCurrent);
  EXPECT_EQ(position, 5);
  DosfClose(handle);
}

TEST_F(DdiImageTest, ConverterDoesNothingAfterAFailedOperation) {
  SKIP_WITHOUT_MTOOLS();
  Save("disk.ddi", MakeImDdi(PlainImage("1440"), 4));
  ASSERT_TRUE(Recognise("disk.ddi"));
  const DosHandle in = Open("disk.ddi", kAccessRead);
  const DosHandle out = Create("disk.img");
  DosfLastOk = false;
  EXPECT_FALSE(DdiToImg(in, out));
  DosfClose(in);
  DosfClose(out);
  EXPECT_EQ(fs::file_size("disk.img"), 0u);
  ExpectScreenUntouched();
}

// Values no accepted file has: the converter refuses them rather than divide.
TEST_F(DdiImageTest, ConverterRefusesABootSectorWithoutTrackOrTotal) {
  SKIP_WITHOUT_MTOOLS();
  Save("disk.ddi", MakeImDdi(PlainImage("1440"), 4));
  for (const bool no_track : {true, false}) {
    SCOPED_TRACE(no_track ? "no sectors per track" : "no total");
    ASSERT_TRUE(Recognise("disk.ddi"));
    if (no_track) {
      BootParams.SectorsPerTrack = 0;
    } else {
      BootParams.TotalSectors16 = 0;
    }
    EXPECT_FALSE(Convert("disk.ddi", "disk.img"));
    EXPECT_EQ(fs::file_size("disk.img"), 0u);
    ExpectScreenUntouched();
  }
}

// The first read or write of the conversion fails: false, and the bar, only
// its frame so far, stays with the cursor behind it.
struct FailureCase {
  const char* title;
  std::uint8_t source_mode;
  bool destination_read_only;
};

class FirstTrackFailureTest : public DdiImageTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FirstTrackFailureTest, LeavesTheFrameOnScreen) {
  SKIP_WITHOUT_MTOOLS();
  Save("disk.ddi", MakeImDdi(PlainImage("1440"), 4));
  ASSERT_TRUE(Recognise("disk.ddi"));
  WriteFile("disk.img", "");
  const DosHandle in = Open("disk.ddi", GetParam().source_mode);
  const DosHandle out = GetParam().destination_read_only ? Open("disk.img", kAccessRead)
                                                         : Open("disk.img", kAccessReadWrite);
  EXPECT_FALSE(DdiToImg(in, out));
  EXPECT_FALSE(DosfOk());
  DosfClose(in);
  DosfClose(out);
  EXPECT_EQ(fs::file_size("disk.img"), 0u);
  EXPECT_EQ(BarPicture(screen_), FramePicture());
  EXPECT_EQ(screen_.CursorColumn(), 78);
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, FirstTrackFailureTest,
    ::testing::Values(FailureCase{"source open for writing", kAccessWrite, false},
                      FailureCase{"destination open for reading", kAccessRead, true}),
    CaseName<FailureCase>);

// The source loses its end while the third track is on screen: the fourth
// read comes back short, which must not be written as a track.
TEST_F(DdiImageTest, SourceCutShortOnTheWayLeavesThePartlyDrawnBar) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("1440");
  Save("disk.ddi", MakeImDdi(plain, 4));
  ASSERT_TRUE(Recognise("disk.ddi"));
  WatchBar("disk.img", [](std::size_t steps) {
    if (steps == 4) fs::resize_file("disk.ddi", 9216 + 3 * 9216 + 100);
  });
  EXPECT_FALSE(Convert("disk.ddi", "disk.img"));

  ASSERT_EQ(steps_.size(), 4u);
  const std::string third = BarFor(3.0 * 18 / 2880);
  EXPECT_EQ(third.substr(0, 40), " |#" + std::string(34, '-') + "2%-");
  EXPECT_EQ(BarPicture(screen_), third);
  EXPECT_EQ(screen_.CursorColumn(), 40);
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
  EXPECT_EQ(FirstDifference(Load("disk.img"), DataThenZeros(plain, 3 * 18, 3 * 9216)), "");
}

}  // namespace

}  // namespace kestra
