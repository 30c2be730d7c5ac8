// Where a deleted file's bytes still are. Deleting a file zeroes its chain,
// so its clusters are taken as DOS's UNDELETE takes them: from its first
// cluster on, the free clusters in order, as many as its size needs,
// passing over clusters that live data holds. What this cannot know: a file
// that was fragmented, or whose free clusters were written and freed again
// since, reads as whole all the same.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/progress.h"
#include "fat/chain_copy.h"
#include "fat/fat_volume.h"

namespace kestra {

// The clusters that live data of a volume holds: every cluster whose FAT
// entry is not free (bad and reserved ones too), and every cluster a live
// entry or live directory names as its own even where the FAT says free
// (a damaged image). Made in one walk of the live tree, under the bounds of
// the other walks.
class ClusterUse {
 public:
  explicit ClusterUse(const FatVolume& volume);

  // A cluster outside the data area counts as held: nothing may be taken there.
  bool InUse(std::uint16_t cluster) const { return cluster >= used_.size() || used_[cluster]; }
  // The clusters a deleted entry may name: 2 up to the last of the disk.
  bool IsDataCluster(std::uint16_t cluster) const { return cluster >= 2 && cluster < used_.size(); }

 private:
  void Mark(std::uint16_t cluster) {
    if (cluster < used_.size()) used_[cluster] = true;
  }

  std::vector<bool> used_;  // by cluster number, the data area's clusters only
};

enum class DeletedState : std::uint8_t {
  kWhole,   // first … first + n - 1 all free: nothing had to be passed over
  kPartly,  // clusters were passed over (or the disk ended): trusted_bytes hold
  kLost,    // the first cluster is held by live data, or is no cluster of the disk
};

// One deleted file's bytes as the rule finds them.
struct Recovery {
  DeletedState state = DeletedState::kLost;
  std::uint16_t first_cluster = 0;
  std::uint32_t size = 0;
  // The bytes before the first cluster passed over (whole: the size).
  std::uint32_t trusted_bytes = 0;
  // The bytes the rule's clusters give, trusted or not (at most the size).
  std::uint32_t reachable_bytes = 0;
  std::uint32_t clusters = 0;  // how many clusters the rule takes

  friend bool operator==(const Recovery&, const Recovery&) = default;
};

// The rule applied to a deleted file of size bytes starting at
// first_cluster. An empty file is whole. Looks at most at every cluster of
// the disk once.
Recovery PlanRecovery(const FatVolume& volume, const ClusterUse& use, std::uint16_t first_cluster,
                      std::uint32_t size);

// The clusters the rule takes, in order (recovery.clusters of them).
std::vector<std::uint16_t> RecoveryClusters(const FatVolume& volume, const ClusterUse& use,
                                            const Recovery& recovery);

// Copies the first bytes of the file (at most reachable_bytes: trusted_bytes
// for only what is sure, reachable_bytes for as far as the rule goes) into
// sink, a run of adjacent clusters at a time, with a progress step per
// cluster. kDamagedChain when the image ends inside them; a lost file
// copies nothing and is complete.
CopyResult CopyRecovered(const FatVolume& volume, const ClusterUse& use, const Recovery& recovery,
                         std::uint32_t bytes, ChainSink& sink, Progress& progress,
                         ChainBuffers& buffers);

}  // namespace kestra
