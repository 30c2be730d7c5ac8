/*
 * Checks the reading of FAT12 volumes from plain arithmetic up to a real floppy image. The layout,
 * chain and table functions are first tested on small hand-made inputs, with expected numbers
 * written out in case tables. FatVolume::Open then runs on patterned, shortened and failing
 * sources, where ParamsOf turns a Geometry into the boot parameters it takes. The last test lets
 * mtools write a disk, parses its boot parameters, opens the volume, and follows directory entries
 * and cluster chains back to the original contents.
 */
#include "fat/fat_volume.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fat/dir_entry.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults describe a 1.44 MB floppy, so ParamsOf({}) stands for that disk. The case tables
// fill the fields by position, so a change of their order would silently change the meaning of the
// tables.
struct Geometry {
  std::uint16_t bytes_per_sector = 512;
  std::uint8_t sectors_per_cluster = 1;
  std::uint16_t reserved_sectors = 1;
  std::uint8_t fat_count = 2;
  std::uint16_t root_entries = 224;
  std::uint16_t sectors_per_fat = 9;
  std::uint16_t total_sectors = 2880;
};

BootParamBlock ParamsOf(const Geometry& g) {
  BootParamBlock params;
  params.BytesPerSector = g.bytes_per_sector;
  params.SectorsPerCluster = g.sectors_per_cluster;
  params.ReservedSectors = g.reserved_sectors;
  params.FatCount = g.fat_count;
  params.RootEntries = g.root_entries;
  params.SectorsPerFat = g.sectors_per_fat;
  params.TotalSectors32 = g.total_sectors;
  return params;
}

// No byte is zero, so a zero in a loaded block can only come from the reader.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  // The remainder runs from 0 to 254, so the bytes run from 1 to 255. Without i / 509 the sequence
  // would repeat every 255 bytes, and a block loaded from a wrong offset could look right.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(1 + (i * 31 + i / 509) % 255);
  return bytes;
}

// A source that fails every read, as a disk with a bad sector would.
class FailingSource : public ByteSource {
 public:
  // The size is that of a full 1.44 MB disk, 2880 * 512, so the reads are what fails and not the
  // size query.
  Result<std::uint64_t> Size() override { return std::uint64_t{1474560}; }
  Result<std::size_t> ReadAt(std::uint64_t /*offset*/, std::span<std::uint8_t> out) override {
    // The buffer is spoiled on purpose: a reader that ignores the failure and keeps the buffer
    // would show 0xAA where FailedReadsLeaveZeros expects 0.
    std::fill(out.begin(), out.end(), 0xAA);  // what a failed read may leave
    return Failure{EIO};
  }
};

struct LayoutCase {
  const char* title;
  Geometry geometry;
  // Byte counts and offsets from the start of the image. The root follows the reserved sectors and
  // all FAT copies: on the 1.44 MB disk 512 + 2 * 4608 = 9728.
  std::uint32_t reserved_bytes, fat_bytes, root_offset, root_bytes;
  // The first byte after the root directory, where cluster 2 begins: 9728 + 7168 = 16896.
  std::int32_t data_offset;
  std::uint32_t bytes_per_cluster;
  std::int32_t cluster3;
  std::uint32_t max_chain;
};

// GoogleTest finds this function by its name and prints the title of a case in place of its raw
// bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.title;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, LoadsFatAndRootWhereTheyLie) {
  const LayoutCase& c = GetParam();
  const Bytes image = Pattern(std::size_t{c.geometry.total_sectors} * 512);
  MemorySource source(image);
  const std::optional<FatVolume> volume = FatVolume::Open(source, ParamsOf(c.geometry));
  ASSERT_TRUE(volume);

  const FatLayout& layout = volume->Layout();
  EXPECT_EQ(layout.reserved_bytes, c.reserved_bytes);
  EXPECT_EQ(layout.fat_bytes, c.fat_bytes);
  EXPECT_EQ(layout.root_offset, c.root_offset);
  EXPECT_EQ(layout.root_bytes, c.root_bytes);
  EXPECT_EQ(layout.data_offset, c.data_offset);
  EXPECT_EQ(volume->BytesPerCluster(), c.bytes_per_cluster);
  EXPECT_EQ(volume->ClusterOffset(2), c.data_offset);
  EXPECT_EQ(volume->ClusterOffset(3), c.cluster3);
  EXPECT_EQ(volume->MaxChainLength(), c.max_chain);

  // Cuts the expected bytes straight from the image, so the loaded blocks are compared by content
  // and not only by size.
  const auto at = [&](std::size_t offset, std::size_t size) {
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(size));
  };
  const auto table = volume->Table();
  EXPECT_EQ(Bytes(table.begin(), table.end()), at(c.reserved_bytes, c.fat_bytes));
  const auto root = volume->RootDirectory();
  // The root buffer is one entry longer than the directory on the disk, to hold the end entry
  // checked below.
  ASSERT_EQ(root.size(), c.root_bytes + kDirEntryBytes);
  EXPECT_EQ(Bytes(root.begin(), root.begin() + c.root_bytes), at(c.root_offset, c.root_bytes));
  // Every root entry is in use here, and still an end entry follows.
  EXPECT_EQ(Bytes(root.end() - kDirEntryBytes, root.end()), Bytes(kDirEntryBytes, 0));
}

// The last number of a case is the count of whole clusters behind the data offset: for 1.44 MB
// (1474560 - 16896) / 512 = 2847. For the widest fields (512000 - 196064) / 65024 is 4.86, and the
// broken cluster at the end does not count, which leaves 4.
INSTANTIATE_TEST_SUITE_P(
    Disks, LayoutTest,
    ::testing::Values(
        LayoutCase{"1.44 MB",
                   {512, 1, 1, 2, 224, 9, 2880},
                   512,
                   4608,
                   9728,
                   7168,
                   16896,
                   512,
                   17408,
                   2847},
        LayoutCase{
            "720 KB", {512, 2, 1, 2, 112, 3, 1440}, 512, 1536, 3584, 3584, 7168, 1024, 8192, 713},
        LayoutCase{"2.88 MB",
                   {512, 2, 1, 2, 240, 9, 5760},
                   512,
                   4608,
                   9728,
                   7680,
                   17408,
                   1024,
                   18432,
                   2863},
        // The largest values that still fit their 16-bit fields.
        LayoutCase{"widest fields",
                   {512, 127, 1, 2, 2047, 127, 1000},
                   512,
                   65024,
                   130560,
                   65504,
                   196064,
                   65024,
                   261088,
                   4}),
    CaseName<LayoutCase>);

TEST(FatVolumeTest, ShortImageLeavesZerosAndTheEndEntry) {
  const Bytes image = Pattern(12000);  // ends inside the root directory
  MemorySource source(image);
  const std::optional<FatVolume> volume = FatVolume::Open(source, ParamsOf({}));
  ASSERT_TRUE(volume);
  const auto table = volume->Table();
  EXPECT_EQ(Bytes(table.begin(), table.end()),
            Bytes(image.begin() + 512, image.begin() + 512 + 4608));
  const auto root = volume->RootDirectory();
  ASSERT_EQ(root.size(), 7168 + kDirEntryBytes);
  // The root starts at 9728, so 2272 bytes of it, 71 entries, are in the image. The other 4928
  // bytes of the buffer have to be zero.
  const std::size_t read = 12000 - 9728;
  EXPECT_EQ(Bytes(root.begin(), root.begin() + read), Bytes(image.begin() + 9728, image.end()));
  EXPECT_EQ(Bytes(root.begin() + read, root.end()), Bytes(root.size() - read, 0));
}

TEST(FatVolumeTest, FailedReadsLeaveZeros) {
  FailingSource source;
  const std::optional<FatVolume> volume = FatVolume::Open(source, ParamsOf({}));
  // Failed reads do not refuse the volume: it opens with an empty FAT and an empty root.
  ASSERT_TRUE(volume);
  const auto table = volume->Table();
  EXPECT_EQ(Bytes(table.begin(), table.end()), Bytes(4608, 0));
  const auto root = volume->RootDirectory();
  EXPECT_EQ(Bytes(root.begin(), root.end()), Bytes(7168 + kDirEntryBytes, 0));
}

struct GeometryCase {
  const char* title;
  Geometry geometry;
  bool possible;
};

void PrintTo(const GeometryCase& c, std::ostream* out) {
  *out << c.title;
}

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, RefusesWhatDoesNotFitItsField) {
  const GeometryCase& c = GetParam();
  // The layout function and Open must agree on every case, so that Open cannot accept a geometry
  // the layout refuses.
  EXPECT_EQ(ComputeFatLayout(ParamsOf(c.geometry)).has_value(), c.possible);
  // The image is a full disk in all cases, so a refusal can come from the geometry alone.
  const Bytes image = Pattern(1474560);
  MemorySource source(image);
  const std::optional<FatVolume> volume = FatVolume::Open(source, ParamsOf(c.geometry));
  ASSERT_EQ(volume.has_value(), c.possible);
  if (c.possible) {
    EXPECT_NE(volume->BytesPerCluster(), 0);
    EXPECT_EQ(volume->RootDirectory().size(),
              std::size_t{volume->Layout().root_bytes} + kDirEntryBytes);
  }
}

// Cluster, FAT and root sizes are kept in 16 bits, so products from 65536 up are refused. The
// wrapped cases matter most: 129 * 512 = 66048 would become a believable 512 if the check came
// after the cut to 16 bits. A root without entries is accepted, and its buffer then holds nothing
// but the end entry.
INSTANTIATE_TEST_SUITE_P(
    Geometries, GeometryTest,
    ::testing::Values(
        GeometryCase{"no sectors per cluster", {512, 0, 1, 2, 224, 9, 2880}, false},
        GeometryCase{"cluster of 65536 wraps to 0", {512, 128, 1, 2, 224, 9, 2880}, false},
        GeometryCase{"cluster of 66048 wraps to 512", {512, 129, 1, 2, 224, 9, 2880}, false},
        GeometryCase{
            "cluster of 65536 from 1024-byte sectors", {1024, 64, 1, 2, 224, 9, 2880}, false},
        GeometryCase{"largest cluster", {512, 127, 1, 2, 224, 9, 2880}, true},
        GeometryCase{"no FAT sectors", {512, 1, 1, 2, 224, 0, 2880}, false},
        GeometryCase{"FAT of 65536 bytes", {512, 1, 1, 2, 224, 128, 2880}, false},
        GeometryCase{"FAT of 66048 wraps to 512", {512, 1, 1, 2, 224, 129, 2880}, false},
        GeometryCase{"root of 65536 bytes", {512, 1, 1, 2, 2048, 9, 2880}, false},
        GeometryCase{"root of 65568 wraps to 32", {512, 1, 1, 2, 2049, 9, 2880}, false},
        GeometryCase{"no root entries", {512, 1, 1, 2, 0, 9, 2880}, true},
        GeometryCase{"no FAT copies", {512, 1, 1, 0, 224, 9, 2880}, false},
        GeometryCase{"no reserved sectors", {512, 1, 0, 2, 224, 9, 2880}, false}),
    CaseName<GeometryCase>);

TEST(NextClusterTest, DecodesTwelveBitEntries) {
  // Entry n starts at byte n * 3 / 2. Entry 2 starts at byte 3, where 03 40 reads as 0x4003, and
  // an even entry keeps the low twelve bits, 0x003. Entry 3 starts at byte 4, where 40 00 reads as
  // 0x0040, and an odd entry keeps the high twelve, 0x004.
  const Bytes table = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F, 0x00};
  const std::map<std::uint16_t, std::uint16_t> expected = {{0, 0xFF0}, {1, 0xFFF}, {2, 0x003},
                                                           {3, 0x004}, {4, 0xFFF}, {5, 0x000}};
  for (const auto& [cluster, next] : expected) {
    EXPECT_EQ(NextCluster(table, cluster), next) << cluster;
  }
  // Low byte and low nibble first: entries ABC and 123 are stored BC 3A 12.
  const Bytes packed = {0xBC, 0x3A, 0x12};
  EXPECT_EQ(NextCluster(packed, 0), 0xABC);
  EXPECT_EQ(NextCluster(packed, 1), 0x123);
}

TEST(NextClusterTest, ClusterOutsideTheTableEndsItsChain) {
  const Bytes table = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F, 0x00, 0x12};
  // Entry 6 would need bytes 9 and 10; only byte 9 is there.
  for (const std::uint16_t cluster :
       std::initializer_list<std::uint16_t>{6, 7, 0xFEF, 0xFFF, 0xFFFF}) {
    // 0xFFF is an end mark, so a loop over ContinuesChain stops at a number outside the table
    // without a check of its own.
    EXPECT_EQ(NextCluster(table, cluster), 0xFFF) << cluster;
  }
  EXPECT_EQ(NextCluster({}, 0), 0xFFF);
}

TEST(ChainRuleTest, OnlyClusterNumbersContinue) {
  // Numbers 2 to 0xFEF lead on to another cluster. 0 marks a free cluster, 0xFF7 a bad one, and
  // 0xFF8 to 0xFFF the end of a chain.
  const std::map<std::uint16_t, bool> values = {{0, false},     {1, false},     {2, true},
                                                {0xFEF, true},  {0xFF0, false}, {0xFF6, false},
                                                {0xFF7, false}, {0xFF8, false}, {0xFFF, false}};
  for (const auto& [value, continues] : values)
    EXPECT_EQ(ContinuesChain(value), continues) << value;
}

TEST(ClusterOffsetTest, StaysInsideTheSignedRange) {
  FatLayout layout;
  layout.data_offset = std::numeric_limits<std::int32_t>::max() - 100;
  layout.bytes_per_cluster = 65535;
  // The sum passes the largest signed 32-bit value and is held at it; a wrapped sum would turn
  // negative. With 0xFFFF the product alone is already too large.
  EXPECT_EQ(ClusterOffset(layout, 0xFEF), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ClusterOffset(layout, 0xFFFF), std::numeric_limits<std::int32_t>::max());
  layout.data_offset = 512;
  layout.bytes_per_cluster = 512;
  // Clusters count from 2, so cluster 0 would lie at 512 - 2 * 512 = -512; the result is held at
  // 0.
  EXPECT_EQ(ClusterOffset(layout, 0), 0);
  EXPECT_EQ(ClusterOffset(layout, 0xFEF), 512 + 0xFED * 512);
}

// The inputs MaxChainLength works with, set directly so that a case can combine values no real
// disk would have.
struct ChainBoundCase {
  const char* title;
  std::uint32_t total_sectors;
  std::int32_t data_offset;
  std::uint16_t bytes_per_cluster;
  std::uint16_t fat_bytes;
  std::uint32_t bound;
};

void PrintTo(const ChainBoundCase& c, std::ostream* out) {
  *out << c.title;
}

class ChainBoundTest : public ::testing::TestWithParam<ChainBoundCase> {};

TEST_P(ChainBoundTest, CountsTheClustersThereAre) {
  const ChainBoundCase& c = GetParam();
  FatLayout layout;
  layout.image_bytes = std::uint64_t{c.total_sectors} * 512;
  layout.data_offset = c.data_offset;
  layout.bytes_per_cluster = c.bytes_per_cluster;
  layout.fat_bytes = c.fat_bytes;
  EXPECT_EQ(MaxChainLength(layout), c.bound);
}

// The bound is the smallest of three counts, and at least 1: clusters on the disk, FAT entries
// less the two reserved ones, and the numbers 2 to 0xFEF, which are 0xFEE. A FAT of 300 bytes
// holds 200 entries and so bounds the chain at 198, below the 2847 clusters of the disk.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ChainBoundTest,
    ::testing::Values(ChainBoundCase{"1.44 MB", 2880, 16896, 512, 4608, 2847},
                      ChainBoundCase{"FAT smaller than the disk", 2880, 16896, 512, 300, 198},
                      ChainBoundCase{"disk smaller than its data offset", 10, 16896, 512, 4608, 1},
                      ChainBoundCase{"no FAT", 2880, 16896, 512, 0, 1},
                      ChainBoundCase{"more clusters than numbers", 100000, 16896, 512, 65535,
                                     0xFEE}),
    CaseName<ChainBoundCase>);

// A disk written by mtools, read back through the layout, the directory walk
// and the cluster chains.
class MtoolsImageTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!HaveCommand("mformat") || !HaveCommand("mcopy") || !HaveCommand("mmd") ||
        !HaveCommand("mdel")) {
      GTEST_SKIP() << "mtools (mformat, mcopy, mmd, mdel) is not installed";
    }
  }

  void Mtools(const std::string& command) {
    // ASSERT leaves only this helper and not the test that called it, so a failed command is
    // recorded and the test goes on.
    ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1"), 0) << command;
  }

  // The file's bytes as its chain gives them, cut to its size.
  static std::string ReadChain(const FatVolume& volume, std::uint16_t first, std::uint32_t size) {
    std::string content;
    std::uint32_t links = 0;
    for (std::uint16_t c = first; ContinuesChain(c); c = volume.NextCluster(c)) {
      // A chain that runs in a circle would never end by itself. With more links than the volume
      // has clusters, some cluster must have come twice.
      if (++links > volume.MaxChainLength()) {
        ADD_FAILURE() << "chain from " << first << " does not end";
        break;
      }
      Bytes cluster(volume.BytesPerCluster(), 0);
      const auto n = volume.Source().ReadAt(std::uint64_t(volume.ClusterOffset(c)), cluster);
      EXPECT_TRUE(n);
      // A short read adds just the bytes that arrived and a failed one adds none, so missing data
      // shows up as a difference in the content.
      content.append(cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(n.value_or(0)));
    }
    // The chain gives whole clusters: a file of 3000 bytes comes as six clusters, 3072 bytes, and
    // the tail is cut off here.
    return content.substr(0, size);
  }

  static std::map<std::string, DirEntry> Walk(std::span<const std::uint8_t> buffer) {
    std::map<std::string, DirEntry> found;
    // The map is keyed by name, so a second entry of the same name would replace the first and not
    // raise the count the test checks.
    WalkDirectoryBuffer(buffer, NameRules{}, [&](const DirEntry& e) { found[e.name] = e; });
    return found;
  }
};

TEST_F(MtoolsImageTest, ChainsGiveTheFilesBack) {
  const std::string small = "a small file\n";
  std::string big, fragmented, nested;
  // The periods 23, 19 and 10 do not divide 512, so neighbouring clusters differ and a wrong order
  // or a skipped cluster is noticed.
  for (int i = 0; i < 5000; ++i) big += static_cast<char>('A' + i % 23);
  for (int i = 0; i < 3000; ++i) fragmented += static_cast<char>('a' + i % 19);
  for (int i = 0; i < 700; ++i) nested += static_cast<char>('0' + i % 10);
  WriteFile("small.txt", small);
  WriteFile("big.bin", big);
  WriteFile("hole.bin", std::string(1024, 'h'));
  WriteFile("Report 2011.doc", fragmented);
  WriteFile("nested.txt", nested);
  Mtools("mformat -i disk.img -C -f 1440 -v KESTRA ::");
  // The order matters: hole.bin has to lie between two other files. Deleting it frees two
  // clusters, while the 3000 bytes copied next need six, so that file cannot lie in one piece
  // there.
  Mtools("mcopy -i disk.img small.txt hole.bin big.bin ::");
  Mtools("mdel -i disk.img ::hole.bin");
  Mtools("mcopy -i disk.img 'Report 2011.doc' ::");  // fills the hole, then goes on
  Mtools("mmd -i disk.img ::SUB");
  Mtools("mcopy -i disk.img nested.txt ::SUB");

  const std::string bytes = ReadFile("disk.img");
  const Bytes image(bytes.begin(), bytes.end());
  MemorySource source(image);
  // The boot parameters are cut from the first sector, and a subspan beyond the end of the span
  // would be undefined.
  ASSERT_GE(image.size(), 512u);
  const BootParamBlock params =
      ParseBootParams(std::span(image).subspan<kBootParamsOffset, kBootParamBytes>());
  const std::optional<FatVolume> volume = FatVolume::Open(source, params);
  ASSERT_TRUE(volume);
  const auto root = Walk(volume->RootDirectory());
  ASSERT_EQ(root.size(), 4u) << "volume label and deleted entry must not show";
  const auto chain = [&](const DirEntry& e) { return ReadChain(*volume, e.first_cluster, e.size); };
  EXPECT_EQ(chain(root.at("small.txt")), small);
  EXPECT_EQ(chain(root.at("big.bin")), big);
  const DirEntry& report = root.at("Report 2011.doc");
  EXPECT_EQ(report.size, 3000u);
  // The short form drops the blank, keeps the first six letters in capitals and adds a number.
  EXPECT_EQ(report.short_name, "REPORT~1.DOC");
  EXPECT_EQ(chain(report), fragmented);

  const DirEntry& sub = root.at("SUB");
  EXPECT_EQ(sub.attributes & 0x10, 0x10);
  // FAT records a size of 0 for directories, so one cluster is asked for in place of sub.size;
  // that is enough for the single file in it.
  const std::string cluster = ReadChain(*volume, sub.first_cluster, volume->BytesPerCluster());
  Bytes sub_buffer(cluster.begin(), cluster.end());
  // The added zero entry ends the walk even if the cluster were full, as the end entry of the root
  // buffer does.
  sub_buffer.resize(sub_buffer.size() + kDirEntryBytes, 0);
  const auto inside = Walk(sub_buffer);
  // The entries "." and "..", which a subdirectory starts with, must not be reported.
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(chain(inside.at("nested.txt")), nested);
}

}  // namespace

}  // namespace kestra
