// What the walks report, read from an image held in memory: the entries with
// every field, the order of directory and file events, each file's progress
// steps and the problems with their kind, path and errno. Then the walk
// console's rendering of each problem.
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "disk/byte_source.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "report/walk_console.h"
#include "tests/fat/walk_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The image's bytes; a read that covers the byte at bad fails with EIO, as a
// disk with a bad sector there would.
class ImageInMemory : public ByteSource {
 public:
  // The default for bad is the largest 64-bit offset, which a read of an ordinary image does not
  // reach, so a source built without it serves the whole image.
  explicit ImageInMemory(std::vector<std::uint8_t> bytes, std::uint64_t bad = UINT64_MAX)
      : bytes_(std::move(bytes)), memory_(bytes_), bad_(bad) {}

  Result<std::uint64_t> Size() override { return memory_.Size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // The first comparison keeps the subtraction from wrapping when the read starts past the bad
    // byte. With bad at 1000, a read of 512 bytes at 512 fails because 488 < 512, while a read of
    // 488 bytes there ends at byte 999 and succeeds.
    if (offset <= bad_ && bad_ - offset < out.size()) return Failure{EIO};
    return memory_.ReadAt(offset, out);
  }

 private:
  // Must stay declared before memory_, which is built from it: members are initialized in
  // declaration order.
  std::vector<std::uint8_t> bytes_;
  MemorySource memory_;
  std::uint64_t bad_;
};

class WalkEventsTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    // Skipping inside SetUp keeps the test body from running, while TearDown still runs. The base
    // SetUp therefore comes first, so that there is a complete fixture to tear down.
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }

  static std::vector<std::uint8_t> Bytes(const std::string& image) {
    // The length is passed as 32 bits, so the image has to be smaller than 4 GiB.
    return ReadImageBytes(image, 0, static_cast<std::uint32_t>(fs::file_size(image)));
  }

  RecordingEvents ListEvents(const std::string& image) {
    ImageInMemory source(Bytes(image));
    const std::optional<BootParamBlock> params = IsUncompressedImg(source);
    EXPECT_TRUE(params);
    RecordingEvents events;
    EXPECT_TRUE(params && ListImage(source, *params, NameRules{}, events));
    EXPECT_TRUE(Screen().AllLines().empty()) << "the walk drew on the console";
    return events;
  }

  // The extraction into box/out.
  RecordingEvents ExtractEvents(ByteSource& source) {
    // Unlike ListEvents this takes the source from the caller, which lets a test pass one with an
    // unreadable byte.
    const std::optional<BootParamBlock> params = IsUncompressedImg(source);
    EXPECT_TRUE(params);
    RecordingEvents events;
    EXPECT_TRUE(params && ExtractInto(source, *params, events));
    EXPECT_TRUE(Screen().AllLines().empty()) << "the walk drew on the console";
    return events;
  }
};

TEST_F(WalkEventsTest, ListingReportsEveryFieldInPreOrder) {
  WriteSource("DOCS/Report 2011.doc", std::string(700, 'r'), "2011-11-17 10:05:30");
  WriteSource("DOCS/SUB/IN.TXT", "in", "2001-02-03 04:05:06");
  WriteSource("Z.TXT", "z", "1999-12-31 23:59:58");
  const std::string image = BuildImage();
  ASSERT_TRUE(SetImageAttr(image, "+r", "::Z.TXT"));
  const RecordingEvents events = ListEvents(image);
  EXPECT_EQ(events.log, (std::vector<std::string>{"listed DOCS", "listed DOCS/Report 2011.doc",
                                                  "listed DOCS/SUB", "listed DOCS/SUB/IN.TXT",
                                                  "listed Z.TXT"}));
  EXPECT_TRUE(events.problems.empty());
  ASSERT_EQ(events.listed.size(), 5u);
  const EntryReport& report = events.listed[1];
  EXPECT_EQ(report.name, "Report 2011.doc");
  EXPECT_EQ(report.short_name, "REPORT~1.DOC");
  EXPECT_EQ(report.attributes, 0x20);
  EXPECT_EQ(report.size, 700u);
  EXPECT_EQ(report.write_time,
            (std::uint32_t{(31u << 9) | (11u << 5) | 17u} << 16) | ((10u << 11) | (5u << 5) | 15u));
  EXPECT_EQ(report.first_cluster, EntryCluster(image, FindShortEntry(image, "REPORT~1DOC")));
  EXPECT_EQ(events.listed[0].attributes & 0x10, 0x10);
  EXPECT_EQ(events.listed[4].attributes, 0x21);
  EXPECT_EQ(events.listed[4].size, 1u);
}

TEST_F(WalkEventsTest, ListingCarriesTheAccessDate) {
  WriteSource("Report 2011.doc", "r");
  const std::string image = BuildImage();
  PatchImage16(image, FindShortEntry(image, "REPORT~1DOC") + 18, 0x30A6);
  const RecordingEvents events = ListEvents(image);
  ASSERT_EQ(events.listed.size(), 1u);
  EXPECT_EQ(events.listed[0].name, "Report 2011.doc");
  EXPECT_EQ(events.listed[0].short_name, "REPORT~1.DOC");
  EXPECT_EQ(events.listed[0].access_date, 0x30A6u << 16);
}

TEST_F(WalkEventsTest, DirectoryPointingBackAtItsParentIsDamage) {
  WriteSource("DOCS/A.TXT", "a");
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  const std::uint32_t a = FindShortEntry(image, "A       TXT");
  const std::uint16_t docs = EntryCluster(image, FindShortEntry(image, "DOCS       "));
  // A.TXT becomes a subdirectory whose chain is DOCS's own.
  PatchImage(image, a + 11, {0x10});
  PatchImage16(image, a + 26, docs);
  const RecordingEvents events = ListEvents(image);
  EXPECT_EQ(events.log, (std::vector<std::string>{"listed DOCS", "listed DOCS/A.TXT",
                                                  "problem 2 DOCS/A.TXT", "listed Z.TXT"}));
}

TEST_F(WalkEventsTest, LoopingDirectoryChainIsDamageAfterItsEntries) {
  WriteSource("DOCS/A.TXT", "a");
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  const std::uint16_t docs = EntryCluster(image, FindShortEntry(image, "DOCS       "));
  SetFatEntry(image, docs, docs);
  const RecordingEvents events = ListEvents(image);
  EXPECT_EQ(events.log, (std::vector<std::string>{"listed DOCS", "listed DOCS/A.TXT",
                                                  "problem 2 DOCS", "listed Z.TXT"}));
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0], (ProblemReport{ProblemKind::kDamagedDirectory, "DOCS", 0}));
}

TEST_F(WalkEventsTest, ExtractionReportsEachFileWithTheStepsOfItsBar) {
  WriteSource("DOCS/A.BIN", PatternBytes(1300, 1));
  WriteSource("Z.TXT", "z");
  ImageInMemory source(Bytes(BuildImage()));
  const RecordingEvents events = ExtractEvents(source);
  const std::string out = fs::canonical(Out()).string();
  EXPECT_EQ(events.log, (std::vector<std::string>{
                            "directory DOCS at " + out + "/DOCS",
                            "file DOCS/A.BIN at " + out + "/DOCS/A.BIN",
                            "finished DOCS/A.BIN",
                            "file Z.TXT at " + out + "/Z.TXT",
                            "finished Z.TXT",
                        }));
  // One step per 512-byte cluster, the last one the full bar.
  EXPECT_EQ(events.file_steps.at("DOCS/A.BIN"),
            (std::vector<double>{512.0 / 1300, 1024.0 / 1300, 1.0}));
  EXPECT_EQ(events.file_steps.at("Z.TXT"), std::vector<double>{1.0});
  EXPECT_TRUE(SameBytes(ReadFile("box/out/DOCS/A.BIN"), PatternBytes(1300, 1)));
}

TEST_F(WalkEventsTest, LoopingFileChainIsDamageReportedAfterTheFile) {
  WriteSource("LOOP.BIN", PatternBytes(2048, 9));
  const std::string image = BuildImage();
  const std::uint32_t entry = FindShortEntry(image, "LOOP    BIN");
  const std::uint16_t first = EntryCluster(image, entry);
  SetFatEntry(image, static_cast<std::uint16_t>(first + 3), first);
  PatchImage32(image, entry + 28, 100000);
  ImageInMemory source(Bytes(image));
  const RecordingEvents events = ExtractEvents(source);
  const std::string path = fs::canonical(Out()).string() + "/LOOP.BIN";
  EXPECT_EQ(events.log, (std::vector<std::string>{"file LOOP.BIN at " + path, "finished LOOP.BIN",
                                                  "problem 4 " + path}));
  EXPECT_EQ(events.file_steps.at("LOOP.BIN").size(), 4u);
}

TEST_F(WalkEventsTest, FailedImageReadCarriesItsErrno) {
  WriteSource("A.BIN", PatternBytes(3000, 2));
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  const ImageGeometry geometry = ReadGeometry(image);
  const std::uint16_t first = EntryCluster(image, FindShortEntry(image, "A       BIN"));
  // The file's third cluster cannot be read.
  ImageInMemory source(Bytes(image), ClusterStart(geometry, first + 2));
  const RecordingEvents events = ExtractEvents(source);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0], (ProblemReport{ProblemKind::kCannotReadImage,
                                               fs::canonical(Out()).string() + "/A.BIN", EIO}));
  EXPECT_EQ(events.file_steps.at("A.BIN"), (std::vector<double>{512.0 / 3000, 1024.0 / 3000}));
  EXPECT_EQ(ReadFile("box/out/A.BIN"), PatternBytes(3000, 2).substr(0, 1024));
}

TEST_F(WalkEventsTest, ImpossibleLayoutIsOneProblemAndNothingElse) {
  WriteSource("A.TXT", "a");
  const std::string image = BuildImage();
  PatchImage(image, 13, {0});  // no sectors per cluster
  for (const bool extract : {false, true}) {
    ImageInMemory source(Bytes(image));
    const std::optional<BootParamBlock> params = IsUncompressedImg(source);
    // The boot sector must still be recognized with the zero in it, since it is the walk that has
    // to reject the layout.
    ASSERT_TRUE(params);
    RecordingEvents events;
    EXPECT_FALSE(extract ? ExtractInto(source, *params, events)
                         : ListImage(source, *params, NameRules{}, events));
    // The path is empty for a layout problem, hence the space at the end of the expected text.
    EXPECT_EQ(events.log, std::vector<std::string>{"problem 0 "});
  }
  EXPECT_TRUE(fs::is_empty(Out()));
}

// --- the walk console -------------------------------------------------------

struct ProblemLineCase {
  ProblemKind kind;
  const char* line;
};

// Derives from WalkTest and not from WalkEventsTest: no image is built here, so these cases also
// run without mtools.
class ProblemLineTest : public WalkTest, public ::testing::WithParamInterface<ProblemLineCase> {};

TEST_P(ProblemLineTest, OneLightRedLineThenLightGray) {
  WalkConsole console(WalkConsole::Kind::kExtraction);
  const bool layout = GetParam().kind == ProblemKind::kBadLayout;
  console.ProblemFound({GetParam().kind, layout ? "" : "/OUT/X", 0});
  EXPECT_EQ(Lines(), std::vector<std::string>{GetParam().line});
  EXPECT_EQ(LineColor(GetParam().line), kLightRed);
  EXPECT_EQ(Screen().Foreground(), kLightGray);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProblemLineTest,
    ::testing::Values(
        ProblemLineCase{ProblemKind::kBadLayout, "  Bad boot sector: impossible disk layout!"},
        ProblemLineCase{ProblemKind::kCannotCreateDirectory, "  Can't create directory C:\\OUT\\X"},
        ProblemLineCase{ProblemKind::kDamagedDirectory, "  Damaged directory: C:\\OUT\\X"},
        ProblemLineCase{ProblemKind::kCannotCreateFile, "  Can't create file C:\\OUT\\X"},
        ProblemLineCase{ProblemKind::kDamagedFile, "  Damaged file: C:\\OUT\\X"},
        ProblemLineCase{ProblemKind::kCannotReadImage, "  Can't read image for C:\\OUT\\X"},
        ProblemLineCase{ProblemKind::kCannotWriteFile, "  Can't write file C:\\OUT\\X"}));

// A listing line or a damage line ending on the bottom row waits for a key;
// the bad layout line, which comes before any entry, never does.
TEST_F(WalkTest, ListingConsolePagesAfterEntriesAndDamageOnly) {
  WalkConsole console(WalkConsole::Kind::kListing);
  Screen().SetBottomRow(3);
  PlaceCursor(1, 3);
  console.ProblemFound({ProblemKind::kBadLayout, "", 0});
  EXPECT_EQ(Screen().KeyWaits(), 0);
  PlaceCursor(1, 3);
  console.ProblemFound({ProblemKind::kDamagedDirectory, "DOCS", 0});
  EXPECT_EQ(Screen().KeyWaits(), 1);
  PlaceCursor(1, 3);
  console.Listed(EntryReport{"A.TXT", "A.TXT", "A.TXT", 0x20, 1, 0, 0, 0, 0, 2});
  EXPECT_EQ(Screen().KeyWaits(), 2);
  WalkConsole extraction(WalkConsole::Kind::kExtraction);
  PlaceCursor(1, 3);
  extraction.ProblemFound({ProblemKind::kDamagedDirectory, "/OUT/DOCS", 0});
  EXPECT_EQ(Screen().KeyWaits(), 2) << "an extraction never pages";
}

}  // namespace

}  // namespace kestra
