// One file's cluster chain copied out of a plain image into a sink, a run
// of adjacent clusters in one read and one write, with a progress step per
// cluster, and what kept it from being whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/io_bytes.h"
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

  IoBytes data;  // a whole number of clusters, at least one
  // The number of the file whose chain last passed each cluster.
  std::vector<std::uint32_t> passed_by = std::vector<std::uint32_t>(0x1000, 0);
  std::uint32_t file = 0;
  // What the image's files may still write in all: cross-linked chains can
  // make a small image give any amount.
  std::uint64_t output_left = 0;
};

// How much an image's files may write in all, against its size: every file
// of a sound image together is at most its size.
inline constexpr std::uint64_t kOutputPerImageByte = 64;

enum class CopyOutcome { kComplete, kDamagedChain, kReadFailed, kWriteFailed, kOutputBound };

struct CopyResult {
  CopyOutcome outcome = CopyOutcome::kComplete;
  int error = 0;  // the errno of a failed read or write
  // The chain passed a cluster an earlier file's chain passed too.
  bool cross_linked = false;
};

// Copies the file of size bytes (the whole unsigned 32-bit size) whose chain
// starts at first_cluster into sink. A chain that loops, leaves the data
// area, runs into a free, reserved or bad cluster, ends before the size is
// reached, or runs past the image's end is damaged; every byte that could be
// read is written. kOutputBound, with nothing more written, once the image's
// files would write more than kOutputPerImageByte times its size.
CopyResult CopyChain(const FatVolume& volume, std::uint16_t first_cluster, std::uint32_t size,
                     ChainSink& sink, Progress& progress, ChainBuffers& buffers);

}  // namespace kestra
