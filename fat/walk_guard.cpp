#include "fat/walk_guard.h"

#include <algorithm>

#include "dosfile/flags.h"
#include "fat/fat_table.h"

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

// One cluster; a cluster that cannot be read stays zeroed. Reading from
// wherever a failed seek left us would not be this cluster.
void ReadCluster(DosHandle image, std::int32_t position, std::uint8_t* into) {
  DosfSeek(image, position, kSeekStart);
  if (!DosfOk()) return;
  std::uint32_t count = BytesPerCluster;
  DosfRead(image, count, into);
}

// The run in one read; where the image does not give all of it, cluster by
// cluster, so that each cluster holds just what its own read gives.
void ReadRun(DosHandle image, const ClusterRun& run, std::vector<std::uint8_t>& buffer) {
  if (run.clusters == 0) return;
  std::uint8_t* const into = buffer.data() + run.at;
  const std::uint32_t wanted = run.clusters * std::uint32_t{BytesPerCluster};
  std::int32_t position = run.position;
  DosfSeek(image, position, kSeekStart);
  if (DosfOk()) {
    std::uint32_t count = wanted;
    DosfRead(image, count, into);
    if (DosfOk() && count == wanted) return;
  }
  std::fill(into, into + wanted, 0);
  for (std::uint32_t i = 0; i < run.clusters; ++i) {
    ReadCluster(image, run.position + static_cast<std::int32_t>(i * BytesPerCluster),
                into + std::size_t{i} * BytesPerCluster);
  }
}

}  // namespace

bool ReadDirectoryChain(DosHandle image, std::uint16_t first, WalkedClusters& walked,
                        std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  bool whole = true;
  std::uint32_t clusters = 0;
  ClusterRun run;
  for (std::uint16_t c = first; ContinuesChain(c); c = NextCluster(c)) {
    if (WasWalked(walked, c) || ++clusters > MaxChainLength()) {
      whole = false;
      break;
    }
    walked.seen[c] = true;
    const std::size_t start = buffer.size();
    buffer.resize(start + BytesPerCluster, 0);
    const std::int32_t position = ClusterOffset(c);
    const std::int64_t follows =
        std::int64_t{run.position} + std::int64_t{run.clusters} * BytesPerCluster;
    if (run.clusters == 0 || position != follows) {
      ReadRun(image, run, buffer);
      run = ClusterRun{start, position, 0};
    }
    ++run.clusters;
  }
  ReadRun(image, run, buffer);
  buffer.resize(buffer.size() + kDirEntryBytes, 0);
  return whole;
}

}  // namespace kestra
