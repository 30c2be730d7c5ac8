// Reading a subdirectory's chain of clusters for the walks, so that every walk
// ends on a damaged image: each cluster is read as directory content at most
// once per image, so neither a chain that loops nor a subdirectory pointing
// back at an ancestor (or at itself) can make a walk endless, and no directory
// cluster shared by two entries is read twice. A directory is read a window
// at a time, so that its length (any number of entries) costs no memory.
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

// The chain of the directory that starts at first, read front to back.
// Making it marks every cluster of the chain as walked, up to a cluster read
// before or more clusters than the image has: the chain ends there.
class DirectoryChain {
 public:
  // What one ReadMore adds at most: every level of a walk holds one window.
  static constexpr std::size_t kWindowBytes = std::size_t{8} * 1024;

  DirectoryChain(const FatVolume& volume, std::uint16_t first, WalkedClusters& walked);

  // Appends the directory's next bytes (at most kWindowBytes, adjacent
  // clusters in one read) to window; false when nothing more follows.
  bool ReadMore(std::vector<std::uint8_t>& window);
  // False when the chain ran into a cluster read before, grew longer than
  // the image has clusters, or a cluster lies past the image's end (or
  // could not be read): what came before is all there is of it.
  bool Whole() const { return whole_; }

 private:
  bool TakeCluster();

  const FatVolume& volume_;
  std::uint16_t first_;
  std::uint32_t clusters_ = 0;  // in the chain, as marked
  std::uint32_t taken_ = 0;     // of them, read or being read
  std::uint16_t cluster_ = 0;   // the last one taken
  std::uint64_t position_ = 0;  // where the next read starts in the image
  std::uint64_t left_ = 0;      // bytes of the clusters taken not read yet
  bool whole_ = true;
  bool ended_ = false;
};

// The whole chain of the directory that starts at first, read into buffer
// (emptied first) and followed by 32 zero bytes (the end entry): for the
// walks that take a directory in one piece. False when the chain was
// damaged (see DirectoryChain::Whole); buffer then holds what came before.
bool ReadDirectoryChain(const FatVolume& volume, std::uint16_t first, WalkedClusters& walked,
                        std::vector<std::uint8_t>& buffer);

}  // namespace kestra
