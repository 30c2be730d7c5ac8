/*
 * Reads a volume's label and free space through one FatVolume opened over the image. The label
 * comes from a scan of the root directory that stops at the first match, the free space from
 * following each data cluster's FAT entry once. The cluster range is bounded first, so the count
 * stays within both the image and its FAT.
 */
#include "fat/volume_summary.h"

#include <algorithm>

#include "disk/attributes.h"
#include "fat/fat_volume.h"

namespace kestra {

namespace {

constexpr std::uint8_t kLongNameAttributes = 0x0F;
constexpr std::uint16_t kLastCluster = 0xFEF;

std::string LabelOf(std::span<const std::uint8_t> root) {
  for (std::size_t at = 0; at + kDirEntryBytes <= root.size(); at += kDirEntryBytes) {
    const std::span<const std::uint8_t> entry = root.subspan(at, kDirEntryBytes);
    if (entry[0] == 0x00) break;  // the end of the directory
    // Long-name entries have the volume bit set too, so they must be passed over before that bit
    // is tested.
    if (entry[0] == 0xE5 || entry[11] == kLongNameAttributes) continue;
    if ((entry[11] & kAttrVolume) == 0) continue;
    std::string label(entry.begin(), entry.begin() + 11);
    // For a name of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0, and the label
    // becomes empty.
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
  }
  return {};
}

}  // namespace

std::optional<VolumeSummary> SummarizeVolume(ByteSource& image, const BootParamBlock& params) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) return std::nullopt;
  const FatLayout& layout = volume->Layout();
  VolumeSummary summary;
  summary.label = LabelOf(volume->RootDirectory());
  // The data area's clusters that the image's size and the FAT both hold.
  const std::uint64_t data_bytes =
      layout.image_bytes > static_cast<std::uint64_t>(layout.data_offset)
          ? layout.image_bytes - static_cast<std::uint64_t>(layout.data_offset)
          : 0;
  const std::uint64_t by_size = data_bytes / layout.bytes_per_cluster;
  const std::uint64_t by_table = std::uint64_t{layout.fat_bytes} * 2 / 3;
  // Clusters are numbered from 2, so n clusters end at n + 1. A 12-bit entry takes one and a half
  // bytes: 512 FAT bytes hold 341 entries, the last numbered 340. With no FAT bytes the limit is 0
  // and nothing is counted.
  const std::uint64_t last =
      std::min<std::uint64_t>({by_size + 1, by_table > 0 ? by_table - 1 : 0, kLastCluster});
  std::uint64_t free_clusters = 0;
  for (std::uint64_t c = 2; c <= last; ++c) {
    if (volume->NextCluster(static_cast<std::uint16_t>(c)) == 0) ++free_clusters;
  }
  summary.free_bytes = free_clusters * layout.bytes_per_cluster;
  return summary;
}

}  // namespace kestra
