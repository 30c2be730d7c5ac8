// The boot-sector parameters every image kind carries: bytes 11 to 61 of
// the boot sector, read by a pure parser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestra {

// The only sector size kestra reads: every floppy format it knows has it.
inline constexpr std::uint32_t kSectorBytes = 512;

// The largest floppy image kestra takes from a header that states its
// geometry (84 cylinders, 2 heads, 36 sectors a track): a converted image is
// never larger, whatever its header claims.
inline constexpr std::uint64_t kLargestFloppyBytes = std::uint64_t{84} * 2 * 36 * kSectorBytes;

// Where the block stands in a boot sector, and how long it is.
inline constexpr std::size_t kBootParamsOffset = 11;
inline constexpr std::size_t kBootParamBytes = 51;

struct BootParamBlock {
  std::uint16_t BytesPerSector = 0;
  std::uint8_t SectorsPerCluster = 0;
  std::uint16_t ReservedSectors = 0;
  std::uint8_t FatCount = 0;
  std::uint16_t RootEntries = 0;
  std::uint16_t TotalSectors16 = 0;
  std::uint8_t MediaDescriptor = 0;
  std::uint16_t SectorsPerFat = 0;
  std::uint16_t SectorsPerTrack = 0;
  std::uint16_t HeadCount = 0;
  std::uint32_t HiddenSectors = 0;
  std::uint32_t TotalSectors32 = 0;
  std::uint8_t DriveNumber = 0;
  std::uint8_t ReservedByte = 0;
  std::uint8_t BootSignature = 0;
  std::uint32_t VolumeSerial = 0;
  std::array<std::uint8_t, 11> VolumeLabel{};
  std::array<std::uint8_t, 8> FileSystemType{};

  friend bool operator==(const BootParamBlock&, const BootParamBlock&) = default;
};

// The block from its 51 bytes (little-endian fields, no check of any value).
BootParamBlock ParseBootParams(std::span<const std::uint8_t, kBootParamBytes> bytes);

// The sector count that holds: the 16-bit total, or the 32-bit one where
// the 16-bit field is 0.
std::uint32_t TotalSectors(const BootParamBlock& params);

}  // namespace kestra
