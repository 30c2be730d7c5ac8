// Hand-patched images, one fault each: names that try to leave the
// destination, chains and trees that loop, boot sectors that describe no
// possible disk. Both walks must end, report the damage in one light-red line,
// go on with the next entry, and write nothing outside the destination (the
// fixture's Extract checks the sentinels and everything around box/out).
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "fat/directory_chain.h"
#include "tests/fat/walk_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

class HostileImageTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }

  std::set<std::string> OutNames() const {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(Out());
         it != fs::recursive_directory_iterator(); ++it) {
      names.insert(fs::relative(it->path(), Out()).string());
    }
    return names;
  }

  std::uint16_t ClusterOf(const std::string& image, const std::string& name11) {
    const std::uint32_t entry = FindShortEntry(image, name11);
    EXPECT_NE(entry, 0u) << name11;
    return EntryCluster(image, entry);
  }
};

// --- names ------------------------------------------------------------------

struct DotCase {
  const char* short_name;  // the 11 stored bytes
  bool directory;
  const char* shown;  // the decoded name
};

class DotEntryTest : public HostileImageTest, public ::testing::WithParamInterface<DotCase> {};

// Only the dot entries at the head of a cluster are passed over; one further
// down names the directory itself or its parent and must not be created.
TEST_P(DotEntryTest, DotNameInTheMiddleIsRefusedAndTheWalkGoesOn) {
  WriteSource("A.TXT", "a");
  if (GetParam().directory) {
    WriteSource("VICTIM/IN.TXT", "in");
  } else {
    WriteSource("VICTIM", "victim");
  }
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  const std::uint32_t entry = FindShortEntry(image, "VICTIM     ");
  ASSERT_NE(entry, 0u);
  const std::string name = GetParam().short_name;
  PatchImage(image, entry, std::vector<std::uint8_t>(name.begin(), name.end()));
  EXPECT_TRUE(Extract(image));
  const std::string refusal = std::string("  Can't create ") +
                              (GetParam().directory ? "directory " : "file ") + DosOut() + "\\" +
                              GetParam().shown;
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  " + DosOut() + "\\A.TXT", refusal,
                                               "  " + DosOut() + "\\Z.TXT"}));
  EXPECT_EQ(LineColor(refusal), kLightRed);
  EXPECT_EQ(OutNames(), (std::set<std::string>{"A.TXT", "Z.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Dots, DotEntryTest,
                         ::testing::Values(DotCase{"..         ", false, ".."},
                                           DotCase{"..         ", true, ".."},
                                           DotCase{".          ", false, "."},
                                           DotCase{".          ", true, "."}));

struct LongNameCase {
  std::u16string long_name;  // at most 13 units
  const char* host;          // the name created in the destination; empty: refused
  const char* shown;         // the program's bytes after the destination in the line
};

class HostileLongNameTest : public HostileImageTest,
                            public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(HostileLongNameTest, FileStaysInsideTheDestination) {
  WriteSource("abcdefghijk", "payload");
  const std::string image = BuildImage();
  PatchLongName(image, FindShortEntry(image, "ABCDEF~1   "), GetParam().long_name);
  EXPECT_TRUE(Extract(image));
  const std::string host = GetParam().host;
  if (host.empty()) {
    EXPECT_EQ(Lines(), std::vector<std::string>{"  Can't create file " + DosOut() + "\\" +
                                                GetParam().shown});
    EXPECT_TRUE(OutNames().empty());
  } else {
    EXPECT_EQ(Lines(), std::vector<std::string>{"  " + DosOut() + "\\" + GetParam().shown});
    EXPECT_EQ(OutNames(), std::set<std::string>{host});
    EXPECT_EQ(ReadFile(fs::path("box/out") / host), "payload");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileLongNameTest,
    ::testing::Values(LongNameCase{u"../sentinel", ".._sentinel", ".._sentinel"},
                      LongNameCase{u"..\\sentinel", ".._sentinel", ".._sentinel"},
                      LongNameCase{u"../../box", ".._.._box", ".._.._box"},
                      LongNameCase{u"/sentinel", "_sentinel", "_sentinel"},
                      LongNameCase{u"C:..", "C_..", "C_.."},
                      LongNameCase{u"a\x1b[2Jb", "a_[2Jb", "a_[2Jb"},
                      LongNameCase{u"..", "ABCDEF~1", "ABCDEF~1"},
                      // A long name no host can create gives the 8.3 name.
                      LongNameCase{u" ..", "ABCDEF~1", "ABCDEF~1"},
                      LongNameCase{u"\xFFFF\xFFFF", "ABCDEF~1", "ABCDEF~1"}));

TEST_F(HostileImageTest, DirectoryNamedToClimbOutKeepsItsFilesInside) {
  WriteSource("abcdefghijk/IN.TXT", "in");
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  PatchLongName(image, FindShortEntry(image, "ABCDEF~1   "), u"../..");
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(OutNames(), (std::set<std::string>{".._..", ".._../IN.TXT", "Z.TXT"}));
  EXPECT_EQ(ReadFile("box/out/.._../IN.TXT"), "in");
}

// Links planted in the destination beforehand, where the image writes a
// directory, a file and another file: a symbolic link to a directory, one to
// a file, and a hard link to a file outside. Each is replaced by what the
// image holds; nothing outside the destination changes (Extract checks the
// whole test folder around box/out), at any depth.
class PlantedLinkTest : public HostileImageTest, public ::testing::WithParamInterface<int> {
 protected:
  // The image's directories above the planted names: none, or four of 60
  // bytes, so that every shown path there is longer than 255 bytes.
  static std::string Above(int levels, char separator) {
    std::string path;
    for (int i = 0; i < levels; ++i)
      path += std::string(59, static_cast<char>('a' + i)) + "D" + separator;
    return path;
  }
};

TEST_P(PlantedLinkTest, LinksAreReplacedAndNothingOutsideChanges) {
  const int levels = GetParam();
  const std::string above = Above(levels, '/');
  WriteSource(above + "DOCS/A.TXT", "a");
  WriteSource(above + "LINKED.TXT", "linked from the image");
  WriteSource(above + "HARD.TXT", "hard from the image");
  const std::string image = BuildImage();
  WriteFile("elsewhere/sentinel", "inside the linked directory");
  WriteFile("target.txt", "target of the link");
  WriteFile("hard.txt", "target of the hard link");
  const fs::path planted = Out() / above;
  fs::create_directories(planted);
  fs::create_directory_symlink(Dir() / "elsewhere", planted / "DOCS");
  fs::create_symlink(Dir() / "target.txt", planted / "LINKED.TXT");
  fs::create_hard_link(Dir() / "hard.txt", planted / "HARD.TXT");
  UseScreen(400, 25);

  EXPECT_TRUE(Extract(image));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(planted / "DOCS")));
  EXPECT_EQ(ReadFile(fs::path("box/out") / above / "DOCS/A.TXT"), "a");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(planted / "LINKED.TXT")));
  EXPECT_EQ(ReadFile(fs::path("box/out") / above / "LINKED.TXT"), "linked from the image");
  EXPECT_EQ(ReadFile(fs::path("box/out") / above / "HARD.TXT"), "hard from the image");
  EXPECT_EQ(fs::hard_link_count(planted / "HARD.TXT"), 1u);
  // The shown paths, cut at 255 bytes where they are longer.
  const auto cut = [](const std::string& path) { return path.substr(0, 255); };
  std::vector<std::string> expected;
  for (int level = 1; level <= levels; ++level) {
    const std::string dir = DosOut() + "\\" + Above(level, '\\');
    expected.push_back(" +" + cut(dir.substr(0, dir.size() - 1)));
  }
  const std::string shown = DosOut() + "\\" + Above(levels, '\\');
  expected.push_back(" +" + cut(shown + "DOCS"));
  expected.push_back("  " + cut(shown + "DOCS\\A.TXT"));
  expected.push_back("  " + cut(shown + "HARD.TXT"));
  expected.push_back("  " + cut(shown + "LINKED.TXT"));
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(shown.size() > 255, levels > 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, PlantedLinkTest, ::testing::Values(0, 4));

// --- loops --------------------------------------------------------------------

TEST_F(HostileImageTest, FileChainThatLoopsBackEndsAndIsReported) {
  const std::string content = PatternBytes(2048, 9);
  WriteSource("LOOP.BIN", content);
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  const std::uint32_t entry = FindShortEntry(image, "LOOP    BIN");
  const std::uint16_t first = EntryCluster(image, entry);
  SetFatEntry(image, static_cast<std::uint16_t>(first + 3), first);
  PatchImage32(image, entry + 28, 100000);
  EXPECT_TRUE(Extract(image));
  const std::string damage = "  Damaged file: " + DosOut() + "\\LOOP.BIN";
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  " + DosOut() + "\\LOOP.BIN", damage,
                                               "  " + DosOut() + "\\Z.TXT"}));
  EXPECT_EQ(LineColor(damage), kLightRed);
  EXPECT_TRUE(SameBytes(ReadFile("box/out/LOOP.BIN"), content)) << "each cluster once";
  EXPECT_EQ(ReadFile("box/out/Z.TXT"), "z");
}

// Reads beyond the end of the image give nothing, so the size is never
// reached: only the loop itself can end the copy.
TEST_F(HostileImageTest, FileChainLoopingBeyondTheImageEnds) {
  WriteSource("FAR.BIN", "x");
  const std::string image = BuildImage();
  const std::uint32_t entry = FindShortEntry(image, "FAR     BIN");
  PatchImage16(image, entry + 26, 3000);
  PatchImage32(image, entry + 28, 5000);
  SetFatEntry(image, 3000, 3001);
  SetFatEntry(image, 3001, 3000);
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  " + DosOut() + "\\FAR.BIN",
                                               "  Damaged file: " + DosOut() + "\\FAR.BIN"}));
  EXPECT_EQ(fs::file_size(Out() / "FAR.BIN"), 0u);
}

// Adjacent clusters are copied together; chains that jump back and forth, or
// run out of the image, must still come out exactly as cluster by cluster.
TEST_F(HostileImageTest, InterleavedChainsAreCopiedInChainOrder) {
  const std::string a = PatternBytes(2048, 11);
  const std::string b = PatternBytes(2048, 12);
  WriteSource("A.BIN", a);
  WriteSource("B.BIN", b);
  const std::string image = BuildImage();
  const std::uint16_t first_a = ClusterOf(image, "A       BIN");
  const std::uint16_t first_b = ClusterOf(image, "B       BIN");
  ASSERT_EQ(first_b, first_a + 4) << "mtools wrote the files one after the other";
  // A: its first half, then the first half of B; B: the two second halves.
  const std::uint16_t chain_a[] = {first_a, static_cast<std::uint16_t>(first_a + 1), first_b,
                                   static_cast<std::uint16_t>(first_b + 1)};
  const std::uint16_t chain_b[] = {
      static_cast<std::uint16_t>(first_a + 2), static_cast<std::uint16_t>(first_a + 3),
      static_cast<std::uint16_t>(first_b + 2), static_cast<std::uint16_t>(first_b + 3)};
  for (const auto* chain : {chain_a, chain_b}) {
    for (int i = 0; i < 4; ++i) SetFatEntry(image, chain[i], i < 3 ? chain[i + 1] : 0xFFF);
  }
  PatchImage16(image, FindShortEntry(image, "B       BIN") + 26, chain_b[0]);
  EXPECT_TRUE(Extract(image));
  EXPECT_TRUE(SameBytes(ReadFile("box/out/A.BIN"), a.substr(0, 1024) + b.substr(0, 1024)));
  EXPECT_TRUE(SameBytes(ReadFile("box/out/B.BIN"), a.substr(1024) + b.substr(1024)));
}

TEST_F(HostileImageTest, ChainRunningOutOfTheImageKeepsWhatTheImageHolds) {
  WriteSource("END.BIN", "x");
  const std::string image = BuildImage();
  const ImageGeometry geometry = ReadGeometry(image);
  const std::uint32_t image_bytes = static_cast<std::uint32_t>(fs::file_size(image));
  const std::uint32_t clusters = (image_bytes - geometry.data_offset) / geometry.cluster_bytes;
  // The last two clusters of the image and two beyond it, one run.
  const std::uint16_t last = static_cast<std::uint16_t>(clusters + 1);
  const std::string tail = PatternBytes(std::size_t{2} * geometry.cluster_bytes, 13);
  PatchImage(image, ClusterStart(geometry, last - 1),
             std::vector<std::uint8_t>(tail.begin(), tail.end()));
  for (std::uint16_t c = last - 1; c < last + 2; ++c) SetFatEntry(image, c, c + 1);
  SetFatEntry(image, last + 2, 0xFFF);
  const std::uint32_t entry = FindShortEntry(image, "END     BIN");
  PatchImage16(image, entry + 26, last - 1);
  PatchImage32(image, entry + 28, 4 * geometry.cluster_bytes);
  EXPECT_TRUE(Extract(image));
  // What the image holds is kept; the file is short, and says so.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"  " + DosOut() + "\\END.BIN",
                                               "  Damaged file: " + DosOut() + "\\END.BIN"}));
  EXPECT_TRUE(SameBytes(ReadFile("box/out/END.BIN"), tail));
}

TEST_F(HostileImageTest, DirectoryChainThatLoopsIsWalkedOnce) {
  WriteSource("DOCS/A.TXT", "a");
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  const std::uint16_t docs = ClusterOf(image, "DOCS       ");
  SetFatEntry(image, docs, docs);
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         " +" + DosOut() + "\\DOCS",
                         "  " + DosOut() + "\\DOCS\\A.TXT",
                         "  Damaged directory: " + DosOut() + "\\DOCS",
                         "  " + DosOut() + "\\Z.TXT",
                     }));
  EXPECT_EQ(ReadFile("box/out/Z.TXT"), "z");

  UseScreen(80, 25);
  List(image);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(45), "DOCS");
  EXPECT_EQ(lines[1].substr(45), "DOCS\\A.TXT");
  EXPECT_EQ(lines[2], "  Damaged directory: DOCS");
  EXPECT_EQ(lines[3].substr(45), "Z.TXT");
}

struct TreeLoopCase {
  const char* patched;  // the directory entry that is made to point back
  const char* target;   // the directory whose cluster it gets
  const char* damaged;  // its path inside the image
};

class TreeLoopTest : public HostileImageTest, public ::testing::WithParamInterface<TreeLoopCase> {};

TEST_P(TreeLoopTest, SubdirectoryPointingBackIsNotEntered) {
  WriteSource("DOCS/A.TXT", "a");
  WriteSource("DOCS/SUB/DEEP/B.TXT", "b");
  WriteSource("Z.TXT", "z");
  const std::string image = BuildImage();
  const std::uint32_t entry = FindShortEntry(image, GetParam().patched);
  ASSERT_NE(entry, 0u);
  PatchImage16(image, entry + 26, ClusterOf(image, GetParam().target));

  EXPECT_TRUE(Extract(image));
  const std::vector<std::string> extracted = Lines();
  const std::string damage =
      std::string("  Damaged directory: ") + DosOut() + "\\" + GetParam().damaged;
  EXPECT_EQ(std::count(extracted.begin(), extracted.end(), damage), 1) << damage;
  EXPECT_EQ(extracted.back(), "  " + DosOut() + "\\Z.TXT");
  EXPECT_FALSE(fs::exists(Out() / fs::path(std::string(GetParam().damaged)).filename()))
      << "created at the top";
  EXPECT_EQ(ReadFile("box/out/Z.TXT"), "z");

  UseScreen(80, 25);
  List(image);
  const std::vector<std::string> listed = Lines();
  EXPECT_EQ(std::count(listed.begin(), listed.end(),
                       std::string("  Damaged directory: ") + GetParam().damaged),
            1);
  EXPECT_EQ(listed.back().substr(45), "Z.TXT");
}

INSTANTIATE_TEST_SUITE_P(
    Loops, TreeLoopTest,
    ::testing::Values(TreeLoopCase{"SUB        ", "DOCS       ", "DOCS\\SUB"},
                      TreeLoopCase{"DEEP       ", "DOCS       ", "DOCS\\SUB\\DEEP"},
                      TreeLoopCase{"DEEP       ", "SUB        ", "DOCS\\SUB\\DEEP"}));

// --- depth --------------------------------------------------------------------

// A tree of directories nested one per cluster, each holding only the next
// one, deeper than the walks go (some thousand levels of it overran the stack).
class NestingTest : public HostileImageTest {
 protected:
  static constexpr int kLevels = kMaxDirectoryDepth + 40;
  static constexpr std::uint16_t kFirstCluster = 100;

  // The root's D and kLevels - 1 more below it, in clusters 100, 101, ...
  std::string BuildNestedImage() {
    WriteSource("D", "");
    WriteSource("Z.TXT", "z");
    std::string image = BuildImage();
    const ImageGeometry geometry = ReadGeometry(image);
    const std::uint32_t root_entry = FindShortEntry(image, "D          ");
    EXPECT_NE(root_entry, 0u);
    PatchImage(image, root_entry + 11, {0x10});
    PatchImage16(image, root_entry + 26, kFirstCluster);
    const std::string name11 = "D          ";
    for (int level = 1; level <= kLevels; ++level) {
      const auto cluster = static_cast<std::uint16_t>(kFirstCluster + level - 1);
      SetFatEntry(image, cluster, 0xFFF);
      if (level == kLevels) break;  // the deepest one stays empty
      const std::uint32_t at = ClusterStart(geometry, cluster);
      PatchImage(image, at, std::vector<std::uint8_t>(name11.begin(), name11.end()));
      PatchImage(image, at + 11, {0x10});
      PatchImage16(image, at + 26, static_cast<std::uint16_t>(cluster + 1));
    }
    return image;
  }

  static fs::path Nested(int levels) {
    fs::path path;
    for (int i = 0; i < levels; ++i) path /= "D";
    return path;
  }

  static long Count(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }
};

TEST_F(NestingTest, ExtractionStopsAtTheDepthBoundAndGoesOn) {
  const std::string image = BuildNestedImage();
  UseScreen(400, 25);
  EXPECT_TRUE(Extract(image));
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(Count(lines, " +"), kMaxDirectoryDepth);
  EXPECT_EQ(Count(lines, "  Damaged directory: " + DosOut() + "\\D\\D\\"), 1);
  EXPECT_EQ(lines.back(), "  " + DosOut() + "\\Z.TXT");
  EXPECT_TRUE(fs::is_directory(Out() / Nested(kMaxDirectoryDepth)));
  EXPECT_FALSE(fs::exists(Out() / Nested(kMaxDirectoryDepth + 1)));
  EXPECT_EQ(ReadFile("box/out/Z.TXT"), "z");
}

TEST_F(NestingTest, ListingStopsAtTheDepthBoundAndGoesOn) {
  const std::string image = BuildNestedImage();
  UseScreen(400, 400);
  List(image);
  const std::vector<std::string> lines = Lines();
  // The directory at the bound is shown, what lies below it is not.
  EXPECT_EQ(Count(lines, "<DIR>"), kMaxDirectoryDepth + 1);
  EXPECT_EQ(Count(lines, "  Damaged directory: D\\D\\"), 1);
  EXPECT_EQ(lines.back().substr(45), "Z.TXT");
}

// --- impossible geometry -----------------------------------------------------

struct BootPatch {
  const char* what;
  std::uint32_t offset;
  std::vector<std::uint8_t> bytes;
};

class ImpossibleLayoutTest : public HostileImageTest,
                             public ::testing::WithParamInterface<BootPatch> {};

TEST_P(ImpossibleLayoutTest, OneLineAndNothingWritten) {
  WriteSource("README.TXT", "r");
  const std::string image = BuildImage();
  PatchImage(image, GetParam().offset, GetParam().bytes);
  const std::string line = "  Bad boot sector: impossible disk layout!";

  EXPECT_FALSE(Extract(image)) << GetParam().what;
  EXPECT_EQ(Lines(), std::vector<std::string>{line});
  EXPECT_EQ(LineColor(line), kLightRed);
  EXPECT_TRUE(fs::is_empty(Out()));

  UseScreen(80, 25);
  List(image);
  EXPECT_EQ(Lines(), std::vector<std::string>{line});
}

INSTANTIATE_TEST_SUITE_P(Geometry, ImpossibleLayoutTest,
                         ::testing::Values(BootPatch{"no sectors per cluster", 13, {0}},
                                           BootPatch{"a cluster of 64 KB", 13, {128}},
                                           BootPatch{"a FAT of 128 KB", 22, {0x00, 0x01}},
                                           BootPatch{"a root of 2048 entries", 17, {0x00, 0x08}}));

}  // namespace

}  // namespace kestra
