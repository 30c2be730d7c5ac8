// Deleted entries that point where no deleted file can be: past the disk,
// into the FATs, at live directories and files, at themselves. One image per
// case, an mtools disk patched one fault each: the walk must end, report
// every such entry lost or walk it within its bounds, and take nothing that
// live data holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/attributes.h"
#include "disk/byte_source.h"
#include "disk/progress.h"
#include "fat/deleted_walk.h"
#include "fat/fat_volume.h"
#include "formats/boot_params.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kDir = 0x10;

std::vector<std::uint8_t> Entry(const std::string& name11, std::uint8_t attributes,
                                std::uint16_t cluster, std::uint32_t size) {
  std::vector<std::uint8_t> e(32, 0);
  for (std::size_t i = 0; i < 11; ++i) e[i] = static_cast<std::uint8_t>(name11[i]);
  e[11] = attributes;
  e[26] = static_cast<std::uint8_t>(cluster & 0xFF);
  e[27] = static_cast<std::uint8_t>(cluster >> 8);
  for (std::size_t i = 0; i < 4; ++i) e[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return e;
}

std::vector<std::uint8_t> Deleted(const std::string& name11, std::uint8_t attributes,
                                  std::uint16_t cluster, std::uint32_t size = 0) {
  std::vector<std::uint8_t> e = Entry(name11, attributes, cluster, size);
  e[0] = 0xE5;
  return e;
}

// A disk with a live directory LIVE holding IN.TXT, and a live KEEP.BIN.
class HostileDisk {
 public:
  explicit HostileDisk(std::string image) : image_(std::move(image)) {}

  bool Make() {
    if (!MakeImage(image_, "1440") || !MakeImageDir(image_, "::LIVE")) return false;
    if (RunMtool("mcopy", image_, {"KEEP.BIN", "::"}) != 0) return false;
    if (RunMtool("mcopy", image_, {"IN.TXT", "::LIVE/"}) != 0) return false;
    geometry = ReadGeometry(image_);
    live_dir = EntryCluster(image_, FindShortEntry(image_, "LIVE       "));
    keep = EntryCluster(image_, FindShortEntry(image_, "KEEP    BIN"));
    return live_dir != 0 && keep != 0;
  }

  // Writes entries into the root from its third slot on (after LIVE and KEEP.BIN).
  void Root(const std::vector<std::vector<std::uint8_t>>& entries) const {
    std::uint32_t at = geometry.root_offset + 2 * 32;
    for (const auto& e : entries) {
      PatchImage(image_, at, e);
      at += 32;
    }
  }
  // Writes a deleted directory's first cluster: "." naming it, "..", entries.
  void DeletedDirectoryAt(std::uint16_t cluster,
                          const std::vector<std::vector<std::uint8_t>>& entries) const {
    std::uint32_t at = ClusterStart(geometry, cluster);
    PatchImage(image_, at, Entry(".          ", kDir, cluster, 0));
    PatchImage(image_, at + 32, Entry("..         ", kDir, 0, 0));
    at += 64;
    for (const auto& e : entries) {
      PatchImage(image_, at, e);
      at += 32;
    }
  }
  const std::string& Image() const { return image_; }

  ImageGeometry geometry;
  std::uint16_t live_dir = 0;
  std::uint16_t keep = 0;

 private:
  std::string image_;
};

// A free cluster well past what the disk's files hold.
constexpr std::uint16_t kFree = 100;

struct HostileCase {
  const char* title;
  std::function<void(const HostileDisk&)> patch;
  // Every report the walk must give, in its order: path and state.
  std::vector<std::pair<std::string, DeletedState>> reports;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.title;
}

class DeletedHostileTest : public TempDirTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SKIP_WITHOUT_MTOOLS();
    WriteFile("KEEP.BIN", std::string(1000, 'k'));
    WriteFile("IN.TXT", std::string(600, 'i'));
  }
};

class NullSink : public ChainSink {
 public:
  std::uint64_t bytes = 0;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    bytes += data.size();
    return data.size();
  }
};

// Checks every report as it comes and copies each file.
class Checker final : public DeletedVisitor {
 public:
  explicit Checker(const FatVolume& volume) : volume_(volume), buffers_(volume) {}
  std::vector<std::pair<std::string, DeletedState>> seen;

  void File(const DeletedReport& file, DeletedWalk& walk) override {
    seen.emplace_back(file.entry.image_path, file.recovery.state);
    const Recovery& r = file.recovery;
    EXPECT_LE(r.trusted_bytes, r.reachable_bytes) << file.entry.image_path;
    EXPECT_LE(r.reachable_bytes, r.size) << file.entry.image_path;
    const std::vector<std::uint16_t> clusters = walk.Clusters(file);
    EXPECT_EQ(clusters.size(), r.state == DeletedState::kLost ? 0 : r.clusters);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      // Nothing live: every cluster free in the FAT and none a live entry names.
      EXPECT_EQ(volume_.NextCluster(clusters[i]), 0) << file.entry.image_path;
      EXPECT_FALSE(walk.Use().InUse(clusters[i])) << file.entry.image_path;
      if (i > 0) {
        EXPECT_LT(clusters[i - 1], clusters[i]);
      }
    }
    NullSink sink;
    NoProgress progress;
    walk.Copy(file, r.reachable_bytes, sink, progress, buffers_);
    EXPECT_LE(sink.bytes, r.reachable_bytes);
  }
  void Directory(const DeletedReport& directory, DeletedWalk& walk) override {
    seen.emplace_back(directory.entry.image_path, directory.recovery.state);
    EXPECT_LE(walk.Path().size(), static_cast<std::size_t>(kMaxDirectoryDepth));
    const bool walked = walk.Descend(directory);
    if (directory.recovery.state == DeletedState::kLost) {
      EXPECT_FALSE(walked);
    }
  }

 private:
  const FatVolume& volume_;
  ChainBuffers buffers_;
};

TEST_P(DeletedHostileTest, EndsAndTakesNothingLive) {
  const HostileCase& c = GetParam();
  HostileDisk disk("disk.img");
  ASSERT_TRUE(disk.Make());
  c.patch(disk);
  std::vector<std::uint8_t> bytes = ReadImageBytes(disk.Image(), 0, 1474560);
  const std::vector<std::uint8_t> before = bytes;
  MemorySource source(bytes);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  ASSERT_TRUE(params.has_value());
  const std::optional<FatVolume> volume = FatVolume::Open(source, *params);
  ASSERT_TRUE(volume.has_value());
  Checker checker(*volume);
  DeletedWalk(*volume, NameRules{CodePage{"CP850"}}, nullptr, checker).WalkRoot();
  EXPECT_EQ(checker.seen, c.reports);
  EXPECT_TRUE(bytes == before);
}

using enum DeletedState;

const std::vector<HostileCase> kHostileCases = {
    {"file_past_the_disk",
     [](const HostileDisk& d) { d.Root({Deleted("PAST    BIN", kFile, 0xFEE, 100)}); },
     {{"_AST.BIN", kLost}}},
    {"files_into_the_fats_and_root",
     [](const HostileDisk& d) {
       d.Root({Deleted("ZERO    BIN", kFile, 0, 100), Deleted("ONE     BIN", kFile, 1, 100)});
     },
     {{"_ERO.BIN", kLost}, {"_NE.BIN", kLost}}},
    {"file_at_a_live_directory",
     [](const HostileDisk& d) { d.Root({Deleted("ATDIR   BIN", kFile, d.live_dir, 100)}); },
     {{"_TDIR.BIN", kLost}}},
    {"directory_at_a_live_directory",
     [](const HostileDisk& d) { d.Root({Deleted("ATDIR      ", kDir, d.live_dir)}); },
     {{"_TDIR", kLost}}},
    {"file_at_a_live_file",
     [](const HostileDisk& d) { d.Root({Deleted("ATKEEP  BIN", kFile, d.keep, 1000)}); },
     {{"_TKEEP.BIN", kLost}}},
    // The FAT says LIVE's cluster is free; its live entry still names it.
    {"file_at_a_live_directory_the_fat_calls_free",
     [](const HostileDisk& d) {
       SetFatEntry(d.Image(), d.live_dir, 0);
       d.Root({Deleted("ATDIR   BIN", kFile, d.live_dir, 100)});
     },
     {{"_TDIR.BIN", kLost}}},
    {"file_at_a_live_file_the_fat_calls_free",
     [](const HostileDisk& d) {
       SetFatEntry(d.Image(), d.keep, 0);
       d.Root({Deleted("ATKEEP  BIN", kFile, d.keep, 1000)});
     },
     {{"_TKEEP.BIN", kLost}}},
    {"size_past_the_disk",
     [](const HostileDisk& d) { d.Root({Deleted("HUGE    BIN", kFile, kFree, 0xFFFFFFFF)}); },
     {{"_UGE.BIN", kPartly}}},
    {"directory_without_its_dot_entry",
     [](const HostileDisk& d) {
       PatchImage(d.Image(), ClusterStart(d.geometry, kFree), Entry("NOTDOT  TXT", kFile, 0, 1));
       d.Root({Deleted("NODOT      ", kDir, kFree)});
     },
     {{"_ODOT", kLost}}},
    // A deleted directory holding entries that point back at itself, at
    // the live directory and past the disk.
    {"deleted_directory_pointing_back",
     [](const HostileDisk& d) {
       d.DeletedDirectoryAt(
           kFree, {Deleted("SELF       ", kDir, kFree), Deleted("LIVE       ", kDir, d.live_dir),
                   Deleted("PAST    BIN", kFile, 0xFFF, 10)});
       d.Root({Deleted("LOOP       ", kDir, kFree)});
     },
     {{"_OOP", kWhole}, {"_OOP/_ELF", kLost}, {"_OOP/_IVE", kLost}, {"_OOP/_AST.BIN", kLost}}},
    // Two deleted entries naming one deleted directory: read once.
    {"one_deleted_directory_named_twice",
     [](const HostileDisk& d) {
       d.DeletedDirectoryAt(kFree, {Deleted("IN      TXT", kFile, 0, 0)});
       d.Root({Deleted("FIRST      ", kDir, kFree), Deleted("SECOND     ", kDir, kFree)});
     },
     {{"_IRST", kWhole}, {"_IRST/_N.TXT", kWhole}, {"_ECOND", kLost}}},
};

INSTANTIATE_TEST_SUITE_P(Faults, DeletedHostileTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& test) { return std::string(test.param.title); });

// Deleted directories nested one per cluster, deeper than the walks go.
TEST_F(DeletedHostileTest, NestedDeeperThanTheWalksGo) {
  HostileDisk disk("disk.img");
  ASSERT_TRUE(disk.Make());
  constexpr std::uint16_t kLevels = 300;
  for (std::uint16_t level = 0; level < kLevels; ++level) {
    // Every other cluster, so that no level runs on into the next.
    const auto cluster = static_cast<std::uint16_t>(kFree + 2 * level);
    disk.DeletedDirectoryAt(
        cluster, {Deleted("D          ", kDir, static_cast<std::uint16_t>(cluster + 2))});
  }
  disk.Root({Deleted("D          ", kDir, kFree)});
  std::vector<std::uint8_t> bytes = ReadImageBytes(disk.Image(), 0, 1474560);
  MemorySource source(bytes);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  ASSERT_TRUE(params.has_value());
  const std::optional<FatVolume> volume = FatVolume::Open(source, *params);
  ASSERT_TRUE(volume.has_value());
  Checker checker(*volume);
  DeletedWalk(*volume, NameRules{CodePage{"CP850"}}, nullptr, checker).WalkRoot();
  // The root's entry and one per level walked below it, the deepest not entered.
  EXPECT_EQ(checker.seen.size(), static_cast<std::size_t>(kMaxDirectoryDepth) + 1);
}

class Paths final : public DeletedVisitor {
 public:
  std::vector<std::string> seen;
  void File(const DeletedReport& file, DeletedWalk& /*walk*/) override {
    seen.push_back(file.entry.image_path);
  }
  void Directory(const DeletedReport& directory, DeletedWalk& walk) override {
    seen.push_back(directory.entry.image_path);
    walk.Descend(directory);
  }
};

// As ListImage: an impossible layout walks nothing.
TEST_F(DeletedHostileTest, ImpossibleLayoutWalksNothing) {
  HostileDisk disk("disk.img");
  ASSERT_TRUE(disk.Make());
  disk.Root({Deleted("GONE    TXT", kFile, kFree, 10)});
  std::vector<std::uint8_t> bytes = ReadImageBytes(disk.Image(), 0, 1474560);
  MemorySource source(bytes);
  std::optional<BootParamBlock> params = IsUncompressedImg(source);
  ASSERT_TRUE(params.has_value());
  const NameRules names{CodePage{"CP850"}};
  Paths whole;
  EXPECT_TRUE(WalkDeletedEntries(source, *params, names, whole));
  EXPECT_EQ(whole.seen, std::vector<std::string>{"_ONE.TXT"});
  params->SectorsPerCluster = 0;
  Paths impossible;
  EXPECT_FALSE(WalkDeletedEntries(source, *params, names, impossible));
  EXPECT_TRUE(impossible.seen.empty());
}

// Found by the volume fuzzer: sectors of 514 bytes put the root directory
// and every cluster off any 32-byte step; each entry is where it stands.
TEST(DeletedOddSectors, EntriesStandWhereTheyAre) {
  BootParamBlock params;
  params.BytesPerSector = 514;
  params.SectorsPerCluster = 1;
  params.ReservedSectors = 1;
  params.FatCount = 2;
  params.RootEntries = 16;
  params.SectorsPerFat = 1;
  params.TotalSectors16 = 40;
  const std::uint32_t root = 514 * 3;
  const std::uint32_t data = root + 16 * 32;
  std::vector<std::uint8_t> image(std::size_t{514} * 40, 0);
  const std::vector<std::uint8_t> live = Entry("HERE    TXT", kFile, 0, 0);
  std::copy(live.begin(), live.end(), image.begin() + root);
  const std::vector<std::uint8_t> entry = Deleted("GONE    TXT", kFile, 2, 10);
  std::copy(entry.begin(), entry.end(), image.begin() + root + 32);
  std::fill_n(image.begin() + data, 10, 'g');
  MemorySource source(image);
  const std::optional<FatVolume> volume = FatVolume::Open(source, params);
  ASSERT_TRUE(volume.has_value());
  const std::vector<DeletedReport> reports = FindDeleted(*volume, NameRules{CodePage{"CP850"}});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].entry_offset, root + 32);
  EXPECT_EQ(reports[0].recovery.state, kWhole);
}

// A live directory of 65,541 deleted entries (2 MB in 4 KB clusters): the
// last ones stand past any 16-bit entry index, and are found where they are.
TEST(DeletedLongDirectory, EntriesPastAnyShortIndexAreFound) {
  constexpr std::uint32_t kEntries = 65'541;
  constexpr std::uint32_t kClusterBytes = 4096;
  constexpr std::uint32_t kDirClusters = (kEntries * 32 + kClusterBytes - 1) / kClusterBytes;
  constexpr std::uint32_t kClusters = kDirClusters + 8;
  BootParamBlock params;
  params.BytesPerSector = 512;
  params.SectorsPerCluster = 8;
  params.ReservedSectors = 1;
  params.FatCount = 2;
  params.RootEntries = 16;
  params.SectorsPerFat = 2;
  params.TotalSectors16 = static_cast<std::uint16_t>(1 + 4 + 1 + kClusters * 8);
  const std::uint32_t fat = 512;
  const std::uint32_t root = 512 * 5;
  const std::uint32_t data = root + 512;
  std::vector<std::uint8_t> image(std::size_t{512} * params.TotalSectors16, 0);
  // FAT12: the directory's chain from cluster 2 on, then its end.
  const auto set_fat = [&](std::uint32_t cluster, std::uint16_t value) {
    const std::uint32_t at = fat + cluster * 3 / 2;
    if (cluster % 2 == 0) {
      image[at] = static_cast<std::uint8_t>(value & 0xFF);
      image[at + 1] = static_cast<std::uint8_t>((image[at + 1] & 0xF0) | (value >> 8));
    } else {
      image[at] = static_cast<std::uint8_t>((image[at] & 0x0F) | ((value & 0x0F) << 4));
      image[at + 1] = static_cast<std::uint8_t>(value >> 4);
    }
  };
  set_fat(0, 0xFF8);
  set_fat(1, 0xFFF);
  for (std::uint32_t c = 2; c < 2 + kDirClusters; ++c) {
    set_fat(c, c + 1 == 2 + kDirClusters ? 0xFFF : static_cast<std::uint16_t>(c + 1));
  }
  const std::vector<std::uint8_t> dir = Entry("LONG       ", kDir, 2, 0);
  std::copy(dir.begin(), dir.end(), image.begin() + root);
  const std::vector<std::uint8_t> gone = Deleted("GONE    TXT", kFile, 0, 0);
  const auto entry_at = [&](std::uint32_t i) {
    return image.begin() + static_cast<std::ptrdiff_t>(data + std::uint64_t{i} * 32);
  };
  for (std::uint32_t i = 0; i + 1 < kEntries; ++i) std::copy(gone.begin(), gone.end(), entry_at(i));
  const std::vector<std::uint8_t> last = Deleted("LAST    TXT", kFile, 0, 0);
  std::copy(last.begin(), last.end(), entry_at(kEntries - 1));
  MemorySource source(image);
  const std::optional<FatVolume> volume = FatVolume::Open(source, params);
  ASSERT_TRUE(volume.has_value());
  const std::vector<DeletedReport> reports = FindDeleted(*volume, NameRules{CodePage{"CP850"}});
  ASSERT_EQ(reports.size(), kEntries);
  EXPECT_EQ(reports.back().entry.image_path, "LONG/_AST.TXT");
  EXPECT_EQ(reports.back().entry_offset, data + std::uint64_t{kEntries - 1} * 32);
}

}  // namespace

}  // namespace kestra
