/*
 * Builds a FAT12 image in one growing byte vector: the boot sector, the FAT from byte 512, the
 * root directory, then the clusters from number 2 on. The constructor fills the boot sector and
 * the two reserved FAT entries, the setters write at computed offsets, and Write saves the result.
 * Nothing ties the parts together, so chains, directory entries and data may contradict each
 * other.
 */
#include "tests/support/raw_fat_image.h"

#include <algorithm>
#include <fstream>

namespace kestra {

namespace {

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, static_cast<std::uint16_t>(value));
  Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

RawFatImage::RawFatImage(std::uint8_t sectors_per_cluster, std::uint32_t total_sectors,
                         std::uint16_t fat_sectors, std::uint16_t root_entries)
    : bytes_(512, 0),
      sectors_per_cluster_(sectors_per_cluster),
      fat_sectors_(fat_sectors),
      root_entries_(root_entries) {
  bytes_[0] = 0xEB;
  bytes_[1] = 0x3C;
  bytes_[2] = 0x90;
  Put16(bytes_, 11, 512);
  bytes_[13] = sectors_per_cluster;
  Put16(bytes_, 14, 1);  // reserved sectors
  bytes_[16] = 1;        // FAT copies
  Put16(bytes_, 17, root_entries);
  // A count that fits 16 bits, such as 2880, goes at 19; a larger one, such as 70000, goes at 32
  // and leaves 19 zero, which sends readers there.
  if (total_sectors <= 0xFFFF) {
    Put16(bytes_, 19, static_cast<std::uint16_t>(total_sectors));
  } else {
    Put32(bytes_, 32, total_sectors);
  }
  bytes_[21] = 0xF0;
  Put16(bytes_, 22, fat_sectors);
  Put16(bytes_, 24, 18);
  Put16(bytes_, 26, 2);
  bytes_[510] = 0x55;
  bytes_[511] = 0xAA;
  // The low eight bits repeat the media byte F0h set above.
  SetFat(0, 0xFF0);
  SetFat(1, 0xFFF);
}

std::uint32_t RawFatImage::ClusterBytes() const {
  return std::uint32_t{sectors_per_cluster_} * 512;
}

std::uint32_t RawFatImage::ClusterOffset(std::uint16_t cluster) const {
  // With 12 FAT sectors and 224 root entries, cluster 2 begins at 13 * 512 + 224 * 32 = 13824.
  const std::uint32_t data = (1u + fat_sectors_) * 512 + std::uint32_t{root_entries_} * 32;
  return data + (std::uint32_t{cluster} - 2) * ClusterBytes();
}

void RawFatImage::SetFat(std::uint16_t cluster, std::uint16_t value) {
  // An entry takes a byte and a half, so neighbours share a byte: cluster 3 lies at 512 + 3 + 1 =
  // 516, in the word's upper 12 bits, and the low 4, which belong to cluster 2, are kept.
  const std::size_t at = 512 + std::size_t{cluster} + cluster / 2;
  Resize(at + 2);
  const std::uint16_t old = static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  const std::uint16_t word = (cluster & 1) != 0
                                 ? static_cast<std::uint16_t>((old & 0x000F) | (value << 4))
                                 : static_cast<std::uint16_t>((old & 0xF000) | (value & 0x0FFF));
  Put16(bytes_, at, word);
}

void RawFatImage::Chain(std::uint16_t first, std::uint16_t last) {
  for (std::uint16_t c = first; c < last; ++c) SetFat(c, static_cast<std::uint16_t>(c + 1));
  SetFat(last, 0xFFF);
}

std::vector<std::uint8_t> RawFatImage::Entry(const std::string& name11, std::uint8_t attributes,
                                             std::uint16_t first_cluster, std::uint32_t size) {
  std::vector<std::uint8_t> entry(32, 0);
  // A shorter name leaves zeros, not blanks, in the rest of the field, so callers pad it; a longer
  // one is cut.
  std::copy_n(name11.begin(), std::min<std::size_t>(name11.size(), 11), entry.begin());
  entry[11] = attributes;
  Put16(entry, 24, 0x5021);  // a write date in 2020
  Put16(entry, 26, first_cluster);
  Put32(entry, 28, size);
  return entry;
}

void RawFatImage::PutRootEntry(std::size_t index, const std::vector<std::uint8_t>& entry) {
  Put(std::uint64_t{1u + fat_sectors_} * 512 + index * 32, entry);
}

void RawFatImage::Put(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  Resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void RawFatImage::PatchByte(std::uint64_t offset, std::uint8_t value) {
  Resize(offset + 1);
  bytes_[offset] = value;
}

void RawFatImage::Resize(std::uint64_t bytes) {
  // Only grows: a smaller size changes nothing, so bytes already set are kept.
  if (bytes_.size() < bytes) bytes_.resize(bytes, 0);
}

bool RawFatImage::Write(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  // A failed open also ends here as false, since the write then does nothing.
  return static_cast<bool>(out);
}

}  // namespace kestra
