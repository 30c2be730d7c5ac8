#include "fat/directory_chain.h"

#include <algorithm>
#include <span>

namespace kestra {

bool WasWalked(const WalkedClusters& walked, std::uint16_t cluster) {
  return cluster < walked.seen.size() && walked.seen[cluster];
}

namespace {

// Clusters of a directory that lie one after the other in the image, and
// where their bytes go in the buffer.
struct ClusterRun {
  std::size_t at = 0;
  std::int32_t position = 0;
  std::uint32_t clusters = 0;
};

// The run in one read; where the image does not give all of it, cluster by
// cluster, so that each cluster holds just what its own read gives.
void ReadRun(const FatVolume& volume, const ClusterRun& run, std::vector<std::uint8_t>& buffer) {
  if (run.clusters == 0) return;
  const std::size_t cluster_bytes = volume.BytesPerCluster();
  const std::span<std::uint8_t> into =
      std::span(buffer).subspan(run.at, run.clusters * cluster_bytes);
  const Result<std::size_t> n = volume.Source().ReadAt(std::uint64_t(run.position), into);
  if (n && *n == into.size()) return;
  std::fill(into.begin(), into.end(), 0);
  for (std::uint32_t i = 0; i < run.clusters; ++i) {
    ReadAvailable(volume.Source(), std::uint64_t(run.position) + i * cluster_bytes,
                  into.subspan(i * cluster_bytes, cluster_bytes));
  }
}

}  // namespace

bool ReadDirectoryChain(const FatVolume& volume, std::uint16_t first, WalkedClusters& walked,
                        std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  bool whole = true;
  std::uint32_t clusters = 0;
  const std::uint32_t max_clusters = volume.MaxChainLength();
  const std::uint16_t cluster_bytes = volume.BytesPerCluster();
  ClusterRun run;
  for (std::uint16_t c = first; ContinuesChain(c); c = volume.NextCluster(c)) {
    if (WasWalked(walked, c) || ++clusters > max_clusters) {
      whole = false;
      break;
    }
    walked.seen[c] = true;
    const std::size_t start = buffer.size();
    buffer.resize(start + cluster_bytes, 0);
    const std::int32_t position = volume.ClusterOffset(c);
    const std::int64_t follows =
        std::int64_t{run.position} + std::int64_t{run.clusters} * cluster_bytes;
    if (run.clusters == 0 || position != follows) {
      ReadRun(volume, run, buffer);
      run = ClusterRun{start, position, 0};
    }
    ++run.clusters;
  }
  ReadRun(volume, run, buffer);
  buffer.resize(buffer.size() + kDirEntryBytes, 0);
  return whole;
}

}  // namespace kestra
