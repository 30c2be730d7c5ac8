// A plain FAT12 image as one value: where the FAT, the root directory and the
// data area lie, the loaded first FAT copy and the bytes they come from. Every
// walk takes it; nothing of it lives beyond the walk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disk/boot_params.h"
#include "disk/byte_source.h"

namespace kestra {

inline constexpr std::size_t kDirEntryBytes = 32;

// Where things lie, computed from the boot parameters alone.
struct FatLayout {
  std::uint32_t reserved_bytes = 0;     // offset of the first FAT
  std::uint16_t fat_bytes = 0;          // size of one FAT copy
  std::uint32_t root_offset = 0;        // offset of the root directory
  std::uint16_t root_bytes = 0;         // size of the root directory
  std::int32_t data_offset = 0;         // offset of cluster 2
  std::uint16_t bytes_per_cluster = 0;  // never 0
  std::uint64_t image_bytes = 0;        // the size the boot sector claims

  friend bool operator==(const FatLayout&, const FatLayout&) = default;
};

// The layout, or none when the parameters describe an impossible disk: a
// cluster size of 0, no FAT copy, no reserved sector, or values that do not
// fit their widths.
std::optional<FatLayout> ComputeFatLayout(const BootParamBlock& params);

// The FAT12 entry of cluster in table (12-bit entries, two in every three
// bytes): the next cluster of its chain or a marker. A cluster whose entry
// lies outside the table reads as 0xFFF (end of chain).
std::uint16_t NextCluster(std::span<const std::uint8_t> table, std::uint16_t cluster);
// Byte offset of a cluster (2..0xFEF) in the image.
std::int32_t ClusterOffset(const FatLayout& layout, std::uint16_t cluster);
// Upper bound for the length of any chain: the number of clusters the image
// and its FAT can describe. A walk that follows more links is in a cycle.
std::uint32_t MaxChainLength(const FatLayout& layout);

// A value continues a chain while 1 < v < 0xFF0.
inline bool ContinuesChain(std::uint16_t v) {
  return v > 1 && v < 0xFF0;
}

class FatVolume {
 public:
  // The volume with its FAT and root directory loaded, or none for an
  // impossible layout (nothing is read then). What the source cannot give
  // (a short image, a failed read) stays zero: a zero FAT entry is free and
  // ends every chain.
  static std::optional<FatVolume> Open(ByteSource& source, const BootParamBlock& params);

  ByteSource& Source() const { return *source_; }
  const FatLayout& Layout() const { return layout_; }
  std::uint16_t BytesPerCluster() const { return layout_.bytes_per_cluster; }
  // The first FAT copy as stored.
  std::span<const std::uint8_t> Table() const { return table_; }
  // The root directory followed by one zero entry (the end entry).
  std::span<const std::uint8_t> RootDirectory() const { return root_; }

  std::uint16_t NextCluster(std::uint16_t cluster) const {
    return kestra::NextCluster(table_, cluster);
  }
  std::int32_t ClusterOffset(std::uint16_t cluster) const {
    return kestra::ClusterOffset(layout_, cluster);
  }
  std::uint32_t MaxChainLength() const { return kestra::MaxChainLength(layout_); }

 private:
  FatVolume(ByteSource& source, const FatLayout& layout) : source_(&source), layout_(layout) {}

  ByteSource* source_;  // a pointer, so that the volume can be moved
  FatLayout layout_;
  std::vector<std::uint8_t> table_;
  std::vector<std::uint8_t> root_;
};

// Reads what the source gives of out.size() bytes at offset; the rest, or
// all of it on a failed read, stays as it was (zero in every caller).
void ReadAvailable(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace kestra
