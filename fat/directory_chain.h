// Reading a subdirectory's chain of clusters for the walks, so that every walk
// ends on a damaged image: each cluster is read as directory content at most
// once per image, so neither a chain that loops nor a subdirectory pointing
// back at an ancestor (or at itself) can make a walk endless, and no directory
// cluster shared by two entries is read twice.
#pragma once

#include <cstdint>
#include <vector>

#include "fat/fat_volume.h"

namespace kestra {

// How many directories deep below the root a walk goes. A deeper one is
// reported as damaged and not entered: DOS (64-byte paths) and Windows (260)
// never get near this, and the recursion of the walks stays well inside the
// stack, sanitizer builds included, where a chain of a few thousand nested
// directories (one per cluster) would not.
inline constexpr int kMaxDirectoryDepth = 255;

// The directory clusters one walk of an image has read so far.
struct WalkedClusters {
  std::vector<bool> seen = std::vector<bool>(0x1000, false);
};

// True when cluster has already been read as part of some directory.
bool WasWalked(const WalkedClusters& walked, std::uint16_t cluster);

// Reads the whole chain of the directory that starts at first into buffer,
// cluster after cluster, followed by 32 zero bytes (the end entry). The walks
// decode a directory as one piece because a long-name set may run from one
// cluster into the next. A cluster that cannot be read stays zeroed. Returns
// false when the chain runs into a cluster read before or grows longer than
// the image has clusters; buffer then holds what came before.
bool ReadDirectoryChain(const FatVolume& volume, std::uint16_t first, WalkedClusters& walked,
                        std::vector<std::uint8_t>& buffer);

}  // namespace kestra
