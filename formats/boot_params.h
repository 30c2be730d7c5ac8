// The boot-sector parameters every image kind carries, and the plain image check.
#pragma once

#include <cstdint>

#include "dosfile/file_handles.h"

namespace kestra {

#pragma pack(push, 1)
// Boot-sector bytes 11..61, copied byte for byte (little-endian fields).
struct BootParamBlock {
  std::uint16_t BytesPerSector;
  std::uint8_t SectorsPerCluster;
  std::uint16_t ReservedSectors;
  std::uint8_t FatCount;
  std::uint16_t RootEntries;
  std::uint16_t TotalSectors16;
  std::uint8_t MediaDescriptor;
  std::uint16_t SectorsPerFat;
  std::uint16_t SectorsPerTrack;
  std::uint16_t HeadCount;
  std::uint32_t HiddenSectors;
  std::uint32_t TotalSectors32;
  std::uint8_t DriveNumber;
  std::uint8_t ReservedByte;
  std::uint8_t BootSignature;
  std::uint32_t VolumeSerial;
  std::uint8_t VolumeLabel[11];
  std::uint8_t FileSystemType[8];
};
#pragma pack(pop)
static_assert(sizeof(BootParamBlock) == 51);

// The parameters of the image accepted (or rejected) last.
extern BootParamBlock BootParams;
// Geometry stated by the header of the last compressed or DDI image read.
extern std::uint8_t HighestCylinder;
extern std::uint8_t TrackSectors;

// True when the open file is a plain sector-by-sector image: 512-byte sectors
// and a size of exactly 512 x total sectors. Loads BootParams (TotalSectors32
// then holds the effective total). False at once when DosfOk() is false.
bool IsUncompressedImg(DosHandle handle);

void ResetBootParams();

}  // namespace kestra
