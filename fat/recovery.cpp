#include "fat/recovery.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

#include "disk/attributes.h"
#include "fat/dir_entry.h"
#include "fat/directory_chain.h"

namespace kestra {

namespace {

// A live directory still to be read, and how deep it lies.
struct PendingDirectory {
  std::uint16_t first_cluster = 0;
  int depth = 0;
};

// Calls take(c) for each cluster the rule takes, up to count of them, and
// returns how many clusters it took before it first passed one over (all of
// them when it passed none).
template <typename Take>
std::uint32_t TakeClusters(const ClusterUse& use, std::uint16_t first, std::uint64_t count,
                           Take take) {
  std::uint64_t taken = 0;
  std::uint32_t before_skip = 0;
  bool skipped = false;
  for (std::uint32_t c = first; taken < count && use.IsDataCluster(static_cast<std::uint16_t>(c));
       ++c) {
    if (use.InUse(static_cast<std::uint16_t>(c))) {
      skipped = true;
      continue;
    }
    take(static_cast<std::uint16_t>(c));
    ++taken;
    if (!skipped) ++before_skip;
  }
  return before_skip;
}

}  // namespace

ClusterUse::ClusterUse(const FatVolume& volume)
    : used_(std::size_t{volume.MaxChainLength()} + 2, false) {
  used_[0] = used_[1] = true;
  for (std::size_t c = 2; c < used_.size(); ++c) {
    if (volume.NextCluster(static_cast<std::uint16_t>(c)) != 0) used_[c] = true;
  }
  // The live tree, as the other walks see it: a list instead of recursion.
  WalkedClusters walked;
  std::vector<PendingDirectory> pending;
  std::vector<std::uint8_t> buffer;
  const auto take = [&](std::span<const std::uint8_t> directory, int depth) {
    WalkDirectoryBuffer(directory, NameRules{}, [&](const DirEntry& entry) {
      Mark(entry.first_cluster);
      if ((entry.attributes & kAttrDirectory) != 0 && depth < kMaxDirectoryDepth &&
          !WasWalked(walked, entry.first_cluster)) {
        pending.push_back({entry.first_cluster, depth + 1});
      }
    });
  };
  take(volume.RootDirectory(), 0);
  while (!pending.empty()) {
    const PendingDirectory directory = pending.back();
    pending.pop_back();
    ReadDirectoryChain(volume, directory.first_cluster, walked, buffer);
    take(buffer, directory.depth);
  }
  for (std::size_t c = 2; c < used_.size(); ++c) {
    if (walked.seen[c]) used_[c] = true;
  }
}

Recovery PlanRecovery(const FatVolume& volume, const ClusterUse& use, std::uint16_t first_cluster,
                      std::uint32_t size) {
  Recovery recovery;
  recovery.first_cluster = first_cluster;
  recovery.size = size;
  if (size == 0) {
    recovery.state = DeletedState::kWhole;
    return recovery;
  }
  if (!use.IsDataCluster(first_cluster) || use.InUse(first_cluster)) return recovery;
  const std::uint64_t cluster_bytes = volume.BytesPerCluster();
  const std::uint64_t needed = (std::uint64_t{size} + cluster_bytes - 1) / cluster_bytes;
  const std::uint32_t before_skip =
      TakeClusters(use, first_cluster, needed, [&](std::uint16_t) { ++recovery.clusters; });
  recovery.trusted_bytes =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(size, before_skip * cluster_bytes));
  recovery.reachable_bytes =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(size, recovery.clusters * cluster_bytes));
  recovery.state = recovery.trusted_bytes == size ? DeletedState::kWhole : DeletedState::kPartly;
  return recovery;
}

std::vector<std::uint16_t> RecoveryClusters(const FatVolume& /*volume*/, const ClusterUse& use,
                                            const Recovery& recovery) {
  std::vector<std::uint16_t> clusters;
  if (recovery.state == DeletedState::kLost) return clusters;
  clusters.reserve(recovery.clusters);
  TakeClusters(use, recovery.first_cluster, recovery.clusters,
               [&](std::uint16_t c) { clusters.push_back(c); });
  return clusters;
}

namespace {

// A recovered file's copy: adjacent clusters go in one read and one write.
class RecoveredCopy {
 public:
  RecoveredCopy(const FatVolume& volume, std::uint32_t bytes, ChainSink& sink, Progress& progress,
                ChainBuffers& buffers)
      : volume_(volume), bytes_(bytes), sink_(sink), progress_(progress), buffers_(buffers) {}

  // Adds cluster c to the run, first writing out the run before where c
  // does not follow it or the buffer is full.
  void Take(std::uint16_t c) {
    if (outcome_ != CopyOutcome::kComplete) return;
    const std::size_t cluster_bytes = volume_.BytesPerCluster();
    const bool follows = run_clusters_ > 0 && c == run_first_ + run_clusters_;
    if (run_clusters_ > 0 && (!follows || (run_clusters_ + 1) * cluster_bytes > Room())) Flush();
    if (run_clusters_ == 0) run_first_ = c;
    ++run_clusters_;
  }

  CopyResult Finish() {
    if (outcome_ == CopyOutcome::kComplete) Flush();
    return {outcome_, error_};
  }

 private:
  std::size_t Room() const { return buffers_.data.size(); }

  void Flush() {
    if (run_clusters_ == 0 || outcome_ != CopyOutcome::kComplete) return;
    const std::uint32_t cluster_bytes = volume_.BytesPerCluster();
    const std::uint32_t want =
        std::min<std::uint32_t>(run_clusters_ * cluster_bytes, bytes_ - written_);
    const std::span<std::uint8_t> into = std::span(buffers_.data).first(want);
    const Result<std::size_t> got = volume_.Source().ReadAt(
        static_cast<std::uint64_t>(volume_.ClusterOffset(run_first_)), into);
    run_clusters_ = 0;
    if (!got) {
      outcome_ = CopyOutcome::kReadFailed;
      error_ = got.error();
      return;
    }
    const auto given = static_cast<std::uint32_t>(*got);
    if (!Write(into.first(given))) return;
    // The bar as a copy a cluster at a time would leave it.
    for (std::uint32_t done = 0; done < given; done += cluster_bytes) {
      const std::uint32_t step = std::min(done + cluster_bytes, given);
      progress_.Step(static_cast<double>(written_ + step) / bytes_);
    }
    written_ += given;
    // The image ends inside the run: what it gave is kept.
    if (*got < want) outcome_ = CopyOutcome::kDamagedChain;
  }

  bool Write(std::span<const std::uint8_t> bytes) {
    const Result<std::size_t> n = sink_.Write(bytes);
    if (n && *n == bytes.size()) return true;
    outcome_ = CopyOutcome::kWriteFailed;
    if (!n) {
      error_ = n.error();
      return false;
    }
    // The host took no more: one more write of the rest says why.
    const Result<std::size_t> rest = sink_.Write(bytes.subspan(*n));
    error_ = rest ? ENOSPC : rest.error();
    return false;
  }

  const FatVolume& volume_;
  std::uint32_t bytes_;
  ChainSink& sink_;
  Progress& progress_;
  ChainBuffers& buffers_;
  std::uint16_t run_first_ = 0;
  std::uint32_t run_clusters_ = 0;
  std::uint32_t written_ = 0;
  CopyOutcome outcome_ = CopyOutcome::kComplete;
  int error_ = 0;
};

}  // namespace

CopyResult CopyRecovered(const FatVolume& volume, const ClusterUse& use, const Recovery& recovery,
                         std::uint32_t bytes, ChainSink& sink, Progress& progress,
                         ChainBuffers& buffers) {
  bytes = std::min(bytes, recovery.reachable_bytes);
  if (recovery.state == DeletedState::kLost || bytes == 0) return {};
  const std::uint64_t cluster_bytes = volume.BytesPerCluster();
  const std::uint64_t clusters = (std::uint64_t{bytes} + cluster_bytes - 1) / cluster_bytes;
  RecoveredCopy copy(volume, bytes, sink, progress, buffers);
  TakeClusters(use, recovery.first_cluster, clusters, [&](std::uint16_t c) { copy.Take(c); });
  return copy.Finish();
}

}  // namespace kestra
