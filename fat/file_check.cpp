/*
 * Follows one file's FAT chain and reads its clusters into a scratch buffer, stopping at the first
 * damage. The caller's FileCheckBuffers carry cluster marks and the reading budget from file to
 * file, so one set must serve one image only.
 */
#include "fat/file_check.h"

#include <algorithm>
#include <span>

#include "fat/chain_copy.h"

namespace kestra {

std::optional<FileDamage> CheckFileChain(const FatVolume& volume, std::uint16_t first_cluster,
                                         std::uint32_t size, FileCheckBuffers& buffers) {
  if (!buffers.reading_left) {
    const Result<std::uint64_t> image_bytes = volume.Source().Size();
    buffers.reading_left = image_bytes ? *image_bytes * kOutputPerImageByte : 0;
  }
  if (size == 0) return std::nullopt;
  const std::uint32_t cluster_bytes = volume.BytesPerCluster();
  buffers.cluster.resize(cluster_bytes);
  // Numbers start at 1, so 0 in passed_by means no file has passed that cluster.
  ++buffers.file;
  const std::uint32_t max_steps = volume.MaxChainLength();
  std::uint32_t steps = 0;
  std::uint32_t read = 0;
  bool cross_linked = false;
  // The size is tested first, so the value after the last needed cluster is never judged.
  for (std::uint16_t c = first_cluster; read < size; c = volume.NextCluster(c)) {
    if (!ContinuesChain(c) || c >= buffers.passed_by.size()) return FileDamage{};
    std::uint32_t& passed_by = buffers.passed_by[c];
    if (passed_by == buffers.file || ++steps > max_steps) return FileDamage{};
    if (passed_by != 0) cross_linked = true;
    passed_by = buffers.file;
    // With 1024-byte clusters, a 1500-byte file asks for 1024, then 476.
    const std::uint32_t wanted = std::min(cluster_bytes, size - read);
    if (wanted > *buffers.reading_left) return FileDamage{ProblemKind::kOutputBound, 0};
    *buffers.reading_left -= wanted;
    const std::span<std::uint8_t> into = std::span(buffers.cluster).first(wanted);
    const Result<std::size_t> got =
        volume.Source().ReadAt(static_cast<std::uint64_t>(volume.ClusterOffset(c)), into);
    if (!got) return FileDamage{ProblemKind::kCannotReadImage, got.error()};
    if (*got != wanted) return FileDamage{};
    read += wanted;
  }
  // Held back until the whole size is read, so damage or a failed read takes precedence.
  if (cross_linked) return FileDamage{ProblemKind::kCrossLinkedFile, 0};
  return std::nullopt;
}

}  // namespace kestra
