// FAT12 images built byte by byte, for the damage no formatter makes: any
// cluster size and stated size, chains set by hand, directories of any
// length. Only the bytes that are set are written: the file is as long as
// the last of them (or longer, with Resize), the rest reads as zeros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestra {

class RawFatImage {
 public:
  // A boot sector of 512-byte sectors stating the given layout; one FAT of
  // fat_sectors after one reserved sector, then a root of root_entries.
  RawFatImage(std::uint8_t sectors_per_cluster, std::uint32_t total_sectors,
              std::uint16_t fat_sectors = 12, std::uint16_t root_entries = 224);

  std::uint32_t ClusterBytes() const;
  std::uint32_t ClusterOffset(std::uint16_t cluster) const;
  // The 12-bit FAT entry of cluster.
  void SetFat(std::uint16_t cluster, std::uint16_t value);
  // Links first..last one after the other, last marked as the chain's end.
  void Chain(std::uint16_t first, std::uint16_t last);
  // A short entry: name11 blank-padded ("README  TXT").
  static std::vector<std::uint8_t> Entry(const std::string& name11, std::uint8_t attributes,
                                         std::uint16_t first_cluster, std::uint32_t size);
  void PutRootEntry(std::size_t index, const std::vector<std::uint8_t>& entry);
  void Put(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
  void PatchByte(std::uint64_t offset, std::uint8_t value);
  // The file at least (or exactly, with cut) bytes long.
  void Resize(std::uint64_t bytes);
  bool Write(const std::string& path) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint8_t sectors_per_cluster_;
  std::uint16_t fat_sectors_;
  std::uint16_t root_entries_;
};

}  // namespace kestra
