// --test's reading of one file: its chain followed and every cluster of it
// read from the image, as an extraction would, with nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "disk/walk_events.h"
#include "fat/fat_volume.h"

namespace kestra {

// What one check needs, made once per image and used for every file.
struct FileCheckBuffers {
  std::vector<std::uint8_t> cluster;
  // The number of the file whose chain last passed each cluster.
  std::vector<std::uint32_t> passed_by = std::vector<std::uint32_t>(0x1000, 0);
  std::uint32_t file = 0;
  // What the image's files may still give in all, as for an extraction
  // (kOutputPerImageByte times the image's size); set by the first check.
  std::optional<std::uint64_t> reading_left;
};

struct FileDamage {
  ProblemKind kind = ProblemKind::kDamagedFile;
  int error = 0;  // the errno of a failed read
};

// None when the whole size was read: the chain loops, leaves the disk, or
// ends before size bytes are covered, or the image cannot give a cluster
// (it ends early: damaged; a read failed: kCannotReadImage with its errno);
// a chain that passes a cluster an earlier file's passed is
// kCrossLinkedFile; kOutputBound once the image's files would give more than
// an extraction may write.
std::optional<FileDamage> CheckFileChain(const FatVolume& volume, std::uint16_t first_cluster,
                                         std::uint32_t size, FileCheckBuffers& buffers);

}  // namespace kestra
