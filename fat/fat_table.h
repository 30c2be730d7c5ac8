// Where the FAT, the root directory and the data area of a plain image lie,
// the loaded first FAT copy, and the two primitives every walk uses.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/boot_params.h"
#include "dosfile/file_handles.h"

namespace kestra {

// Layout values, computed afresh by OpenImageLayout from BootParams.
extern std::uint32_t ReservedBytes;    // offset of the first FAT
extern std::uint16_t FatBytes;         // size of one FAT copy
extern std::uint32_t RootOffset;       // offset of the root directory
extern std::uint16_t RootBytes;        // size of the root directory
extern std::int32_t DataOffset;        // offset of cluster 2
extern std::uint16_t BytesPerCluster;  // never 0 after a successful open

// The first FAT copy as stored (12-bit entries, two in every three bytes).
extern std::vector<std::uint8_t> FatTable;
// Transitional: the boot parameters the layout was computed from.
extern BootParamBlock LayoutParams;

inline constexpr std::size_t kDirEntryBytes = 32;

// Computes the layout and loads FatTable and the root directory into
// root_buffer (RootBytes + 32 bytes, the last 32 always zero: the end entry).
// False, with nothing loaded, when the boot parameters describe an impossible
// layout (a cluster size of 0 or values that do not fit their widths).
bool OpenImageLayout(DosHandle image, const BootParamBlock& params,
                     std::vector<std::uint8_t>& root_buffer);
// Frees FatTable.
void CloseImageLayout();

// The FAT12 entry of cluster: the next cluster of its chain or a marker. A
// cluster whose entry lies outside FatTable reads as 0xFFF (end of chain).
std::uint16_t NextCluster(std::uint16_t cluster);
// Byte offset of a cluster (2..0xFEF) in the image.
std::int32_t ClusterOffset(std::uint16_t cluster);
// A value continues a chain while 1 < v < 0xFF0.
inline bool ContinuesChain(std::uint16_t v) {
  return v > 1 && v < 0xFF0;
}
// Upper bound for the length of any chain: the number of clusters the FAT can
// describe. A walk that follows more links than this is in a cycle.
std::uint32_t MaxChainLength();

void ResetFatTable();

}  // namespace kestra
