/*
 * Follows one file's FAT chain, reading each cluster into a reused buffer until the size is
 * covered or the first fault ends the walk.
 */
#include "fat/file_check.h"

#include <algorithm>
#include <span>

namespace kestra {

std::optional<FileDamage> CheckFileChain(const FatVolume& volume, std::uint16_t first_cluster,
                                         std::uint32_t size, FileCheckBuffers& buffers) {
  // A size past 2 GB reads as negative in the extraction: nothing is copied.
  if (static_cast<std::int32_t>(size) <= 0) return std::nullopt;
  const std::uint32_t cluster_bytes = volume.BytesPerCluster();
  buffers.cluster.resize(cluster_bytes);
  // A new number makes marks left by earlier files stale, so passed_by needs no clearing between
  // files; it starts at 1 because 0 means unmarked.
  ++buffers.file;
  const std::uint32_t max_steps = volume.MaxChainLength();
  std::uint32_t steps = 0;
  std::uint32_t read = 0;
  // The size ends the walk, so the link after the last needed cluster is never judged.
  for (std::uint16_t c = first_cluster; read < size; c = volume.NextCluster(c)) {
    if (!ContinuesChain(c) || c >= buffers.passed_by.size()) return FileDamage{};
    std::uint32_t& passed_by = buffers.passed_by[c];
    if (passed_by == buffers.file || ++steps > max_steps) return FileDamage{};
    passed_by = buffers.file;
    // With 1024-byte clusters, a 1500-byte file wants 1024, then 476.
    const std::uint32_t wanted = std::min(cluster_bytes, size - read);
    const std::span<std::uint8_t> into = std::span(buffers.cluster).first(wanted);
    const Result<std::size_t> got =
        volume.Source().ReadAt(static_cast<std::uint64_t>(volume.ClusterOffset(c)), into);
    if (!got) return FileDamage{ProblemKind::kCannotReadImage, got.error()};
    if (*got != wanted) return FileDamage{};
    read += wanted;
  }
  return std::nullopt;
}

}  // namespace kestra
