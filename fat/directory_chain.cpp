#include "fat/directory_chain.h"

#include <algorithm>
#include <span>

namespace kestra {

bool WasWalked(const WalkedClusters& walked, std::uint16_t cluster) {
  return cluster < walked.seen.size() && walked.seen[cluster];
}

DirectoryChain::DirectoryChain(const FatVolume& volume, std::uint16_t first, WalkedClusters& walked)
    : volume_(volume), first_(first) {
  // The whole chain is marked before any of it is read, so that a
  // subdirectory pointing into it is known at once, wherever it points.
  const std::uint32_t max_clusters = volume.MaxChainLength();
  for (std::uint16_t c = first; ContinuesChain(c); c = volume.NextCluster(c)) {
    if (WasWalked(walked, c) || clusters_ == max_clusters) {
      whole_ = false;
      break;
    }
    walked.seen[c] = true;
    ++clusters_;
  }
}

bool DirectoryChain::TakeCluster() {
  if (taken_ == clusters_) return false;
  cluster_ = taken_ == 0 ? first_ : volume_.NextCluster(cluster_);
  ++taken_;
  return true;
}

bool DirectoryChain::ReadMore(std::vector<std::uint8_t>& window) {
  const std::uint64_t cluster_bytes = volume_.BytesPerCluster();
  std::uint64_t room = kWindowBytes;
  bool added = false;
  while (!ended_ && room > 0) {
    if (left_ == 0) {
      if (!TakeCluster()) {
        ended_ = true;
        break;
      }
      position_ = static_cast<std::uint64_t>(volume_.ClusterOffset(cluster_));
      left_ = cluster_bytes;
    }
    // Clusters that follow each other in the image come in one read.
    while (left_ < room && taken_ < clusters_ &&
           static_cast<std::uint64_t>(volume_.ClusterOffset(volume_.NextCluster(cluster_))) ==
               position_ + left_) {
      TakeCluster();
      left_ += cluster_bytes;
    }
    const auto wanted = static_cast<std::size_t>(std::min(left_, room));
    const std::size_t at = window.size();
    window.resize(at + wanted);
    const Result<std::size_t> got =
        volume_.Source().ReadAt(position_, std::span(window).subspan(at));
    const std::size_t n = got ? *got : 0;
    window.resize(at + n);
    added = added || n > 0;
    // A cluster past the end of a cut image holds nothing: the directory is
    // damaged there, not empty.
    if (n < wanted) {
      whole_ = false;
      ended_ = true;
      break;
    }
    position_ += wanted;
    left_ -= wanted;
    room -= wanted;
  }
  return added;
}

bool ReadDirectoryChain(const FatVolume& volume, std::uint16_t first, WalkedClusters& walked,
                        std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  DirectoryChain chain(volume, first, walked);
  while (chain.ReadMore(buffer)) {
  }
  buffer.resize(buffer.size() + kDirEntryBytes, 0);
  return chain.Whole();
}

}  // namespace kestra
