#include "fat/fat_table.h"

#include <algorithm>
#include <limits>

#include "disk/boot_params.h"

namespace kestra {

std::uint32_t ReservedBytes = 0;
std::uint16_t FatBytes = 0;
std::uint32_t RootOffset = 0;
std::uint16_t RootBytes = 0;
std::int32_t DataOffset = 0;
std::uint16_t BytesPerCluster = 0;

std::vector<std::uint8_t> FatTable;

BootParamBlock LayoutParams;

namespace {

constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();
// Cluster numbers that can belong to a chain: 2 to 0xFEF.
constexpr std::uint32_t kChainValues = 0xFEF - 1;

// The layout of BootParams in full width, before anything is narrowed.
struct WideLayout {
  std::uint64_t reserved;
  std::uint64_t fat;
  std::uint64_t root_offset;
  std::uint64_t root;
  std::uint64_t data;
  std::uint64_t cluster;
};

WideLayout ComputeWideLayout() {
  const std::uint64_t sector = LayoutParams.BytesPerSector;
  WideLayout wide{};
  wide.reserved = sector * LayoutParams.ReservedSectors;
  wide.fat = sector * LayoutParams.SectorsPerFat;
  wide.root_offset = wide.fat * LayoutParams.FatCount + wide.reserved;
  wide.root = std::uint64_t{LayoutParams.RootEntries} * kDirEntryBytes;
  wide.data = wide.root_offset + wide.root;
  wide.cluster = sector * LayoutParams.SectorsPerCluster;
  return wide;
}

// A value cut to its 16-bit field would silently describe another disk, and a
// cluster size of 0 cannot be walked at all.
bool IsPossible(const WideLayout& wide) {
  return wide.cluster != 0 && wide.cluster <= kMax16 && wide.fat != 0 && wide.fat <= kMax16 &&
         wide.root <= kMax16 && wide.data <= kMaxOffset;
}

void ClearLayout() {
  ReservedBytes = 0;
  FatBytes = 0;
  RootOffset = 0;
  RootBytes = 0;
  DataOffset = 0;
  BytesPerCluster = 0;
}

}  // namespace

bool OpenImageLayout(DosHandle image, const BootParamBlock& params,
                     std::vector<std::uint8_t>& root_buffer) {
  CloseImageLayout();
  LayoutParams = params;
  root_buffer.clear();
  ClearLayout();
  const WideLayout wide = ComputeWideLayout();
  if (!IsPossible(wide)) return false;

  ReservedBytes = static_cast<std::uint32_t>(wide.reserved);
  FatBytes = static_cast<std::uint16_t>(wide.fat);
  RootOffset = static_cast<std::uint32_t>(wide.root_offset);
  RootBytes = static_cast<std::uint16_t>(wide.root);
  DataOffset = static_cast<std::int32_t>(wide.data);
  BytesPerCluster = static_cast<std::uint16_t>(wide.cluster);

  // Zero-filled, so a short read ends chains (0 is free) and the root buffer
  // always closes with its all-zero end entry.
  FatTable.assign(FatBytes, 0);
  root_buffer.assign(std::size_t{RootBytes} + kDirEntryBytes, 0);

  std::int32_t position = static_cast<std::int32_t>(ReservedBytes);
  DosfSeek(image, position, kSeekStart);
  std::uint32_t count = FatBytes;
  DosfRead(image, count, FatTable.data());

  position = static_cast<std::int32_t>(RootOffset);
  DosfSeek(image, position, kSeekStart);
  count = RootBytes;
  DosfRead(image, count, root_buffer.data());
  return true;
}

void CloseImageLayout() {
  FatTable.clear();
  FatTable.shrink_to_fit();
}

std::uint16_t NextCluster(std::uint16_t cluster) {
  const std::size_t i = std::size_t{cluster} + cluster / 2;
  // A damaged image may name clusters the table cannot describe.
  if (i + 1 >= FatTable.size()) return 0xFFF;
  const std::uint16_t w = static_cast<std::uint16_t>(FatTable[i] | (FatTable[i + 1] << 8));
  return (cluster & 1) != 0 ? static_cast<std::uint16_t>(w >> 4)
                            : static_cast<std::uint16_t>(w & 0xFFF);
}

std::int32_t ClusterOffset(std::uint16_t cluster) {
  const std::int64_t offset =
      (std::int64_t{cluster} - 2) * BytesPerCluster + std::int64_t{DataOffset};
  // Only reachable with cluster numbers no chain holds; kept inside the range
  // a seek accepts (past the end of any image, a read there gives nothing).
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(offset, 0, std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t MaxChainLength() {
  if (BytesPerCluster == 0) return 1;
  const std::uint64_t total =
      LayoutParams.TotalSectors16 != 0 ? LayoutParams.TotalSectors16 : LayoutParams.TotalSectors32;
  const std::uint64_t image_bytes = total * LayoutParams.BytesPerSector;
  const std::uint64_t data_offset = static_cast<std::uint64_t>(std::max(DataOffset, 0));
  const std::uint64_t data_bytes = image_bytes > data_offset ? image_bytes - data_offset : 0;
  const std::uint64_t image_clusters = data_bytes / BytesPerCluster;
  // Entries 0 and 1 of the table are no clusters.
  const std::uint64_t entries = FatTable.size() * 2 / 3;
  const std::uint64_t table_clusters = entries > 2 ? entries - 2 : 0;
  const std::uint64_t bound =
      std::min({image_clusters, table_clusters, std::uint64_t{kChainValues}});
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(bound, 1));
}

void ResetFatTable() {
  CloseImageLayout();
  ClearLayout();
}

}  // namespace kestra
