#include "fat/fat_volume.h"

#include <algorithm>
#include <limits>

namespace kestra {

namespace {

constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();
// Cluster numbers that can belong to a chain: 2 to 0xFEF.
constexpr std::uint32_t kChainValues = 0xFEF - 1;

// The layout in full width, before anything is narrowed.
struct WideLayout {
  std::uint64_t reserved;
  std::uint64_t fat;
  std::uint64_t root_offset;
  std::uint64_t root;
  std::uint64_t data;
  std::uint64_t cluster;
};

WideLayout ComputeWideLayout(const BootParamBlock& params) {
  const std::uint64_t sector = params.BytesPerSector;
  WideLayout wide{};
  wide.reserved = sector * params.ReservedSectors;
  wide.fat = sector * params.SectorsPerFat;
  wide.root_offset = wide.fat * params.FatCount + wide.reserved;
  wide.root = std::uint64_t{params.RootEntries} * kDirEntryBytes;
  wide.data = wide.root_offset + wide.root;
  wide.cluster = sector * params.SectorsPerCluster;
  return wide;
}

// A value cut to its 16-bit field would silently describe another disk, and a
// cluster size of 0 cannot be walked at all. Without a FAT copy or without
// the boot sector's own reserved sector, the FAT would be read from bytes
// that are something else (the boot sector, the root directory).
bool IsPossible(const BootParamBlock& params, const WideLayout& wide) {
  return params.FatCount != 0 && params.ReservedSectors != 0 && wide.cluster != 0 &&
         wide.cluster <= kMax16 && wide.fat != 0 && wide.fat <= kMax16 && wide.root <= kMax16 &&
         wide.data <= kMaxOffset;
}

}  // namespace

std::optional<FatLayout> ComputeFatLayout(const BootParamBlock& params) {
  const WideLayout wide = ComputeWideLayout(params);
  if (!IsPossible(params, wide)) return std::nullopt;
  FatLayout layout;
  layout.reserved_bytes = static_cast<std::uint32_t>(wide.reserved);
  layout.fat_bytes = static_cast<std::uint16_t>(wide.fat);
  layout.root_offset = static_cast<std::uint32_t>(wide.root_offset);
  layout.root_bytes = static_cast<std::uint16_t>(wide.root);
  layout.data_offset = static_cast<std::int32_t>(wide.data);
  layout.bytes_per_cluster = static_cast<std::uint16_t>(wide.cluster);
  const std::uint64_t total =
      params.TotalSectors16 != 0 ? params.TotalSectors16 : params.TotalSectors32;
  layout.image_bytes = total * params.BytesPerSector;
  return layout;
}

std::uint16_t NextCluster(std::span<const std::uint8_t> table, std::uint16_t cluster) {
  const std::size_t i = std::size_t{cluster} + cluster / 2;
  // A damaged image may name clusters the table cannot describe.
  if (i + 1 >= table.size()) return 0xFFF;
  const std::uint16_t w = static_cast<std::uint16_t>(table[i] | (table[i + 1] << 8));
  return (cluster & 1) != 0 ? static_cast<std::uint16_t>(w >> 4)
                            : static_cast<std::uint16_t>(w & 0xFFF);
}

std::int32_t ClusterOffset(const FatLayout& layout, std::uint16_t cluster) {
  const std::int64_t offset =
      (std::int64_t{cluster} - 2) * layout.bytes_per_cluster + std::int64_t{layout.data_offset};
  // Only reachable with cluster numbers no chain holds; kept inside the range
  // of an image offset (past the end of any image, a read there gives nothing).
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(offset, 0, std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t MaxChainLength(const FatLayout& layout) {
  if (layout.bytes_per_cluster == 0) return 1;
  const std::uint64_t data_offset = static_cast<std::uint64_t>(std::max(layout.data_offset, 0));
  const std::uint64_t data_bytes =
      layout.image_bytes > data_offset ? layout.image_bytes - data_offset : 0;
  const std::uint64_t image_clusters = data_bytes / layout.bytes_per_cluster;
  // Entries 0 and 1 of the table are no clusters.
  const std::uint64_t entries = std::uint64_t{layout.fat_bytes} * 2 / 3;
  const std::uint64_t table_clusters = entries > 2 ? entries - 2 : 0;
  const std::uint64_t bound =
      std::min({image_clusters, table_clusters, std::uint64_t{kChainValues}});
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(bound, 1));
}

void ReadAvailable(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  const Result<std::size_t> n = source.ReadAt(offset, out);
  // A failed read may have left anything in out.
  if (!n) std::fill(out.begin(), out.end(), 0);
}

std::optional<FatVolume> FatVolume::Open(ByteSource& source, const BootParamBlock& params) {
  const std::optional<FatLayout> layout = ComputeFatLayout(params);
  if (!layout) return std::nullopt;
  FatVolume volume(source, *layout);
  volume.table_.assign(layout->fat_bytes, 0);
  volume.root_.assign(std::size_t{layout->root_bytes} + kDirEntryBytes, 0);
  ReadAvailable(source, layout->reserved_bytes, volume.table_);
  ReadAvailable(source, layout->root_offset, std::span(volume.root_).first(layout->root_bytes));
  return volume;
}

}  // namespace kestra
