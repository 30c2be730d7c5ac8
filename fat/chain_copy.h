// One file's cluster chain copied out of a plain image into a sink, a run
// of adjacent clusters in one read and one write, with a progress step per
// cluster, and what kept it from being whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/progress.h"
#include "fat/fat_volume.h"
#include "text/result.h"

namespace kestra {

// Where a file's bytes go, in order.
class ChainSink {
 public:
  virtual ~ChainSink() = default;
  // Fewer written than given means the sink takes no more (a full disk).
  virtual Result<std::size_t> Write(std::span<const std::uint8_t> bytes) = 0;
};

// What the copies of one image's files need, made once per image.
class ChainBuffers {
 public:
  explicit ChainBuffers(const FatVolume& volume);

  std::vector<std::uint8_t> data;  // a whole number of clusters, at least one
  // The number of the file whose chain last passed each cluster.
  std::vector<std::uint32_t> passed_by = std::vector<std::uint32_t>(0x1000, 0);
  std::uint32_t file = 0;
};

enum class CopyOutcome { kComplete, kDamagedChain, kReadFailed, kWriteFailed };

struct CopyResult {
  CopyOutcome outcome = CopyOutcome::kComplete;
  int error = 0;  // the errno of a failed read or write
};

// Copies the file of size bytes whose chain starts at first_cluster into
// sink. A chain that loops, leaves the data area, runs into a free,
// reserved or bad cluster, or ends before the size is reached is damaged;
// what could be read is written. A size past 2 GB reads as negative, as it
// always has: nothing is copied.
CopyResult CopyChain(const FatVolume& volume, std::uint16_t first_cluster, std::uint32_t size,
                     ChainSink& sink, Progress& progress, ChainBuffers& buffers);

}  // namespace kestra
