/*
 * Decides how a file holds a raw disk image and gives the boot parameters to read it with. Two
 * checks share ReadCandidate, take the first sector's fields as they stand and differ in whether
 * the file size must agree with them. The other two go on only when that sector fails
 * HasValidBootParams, then try the first FAT byte or the later sectors. Each check reads the file
 * anew and keeps nothing between calls, and a match has its sector total in TotalSectors32.
 */
#include "formats/boot_params.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestra {

namespace {

// What every plain image check starts from: the file's size and its boot
// sector's parameters, TotalSectors32 holding the total.
struct PlainCandidate {
  BootParamBlock params;
  std::uint64_t size = 0;
};

std::optional<PlainCandidate> ReadCandidate(ByteSource& image) {
  const Result<std::uint64_t> size = image.Size();
  // A position of the file services is 32 bits: no image is larger.
  if (!size || *size > std::numeric_limits<std::int32_t>::max()) return std::nullopt;

  std::array<std::uint8_t, kSectorBytes> sector{};
  // A file without a whole boot sector is no image, whatever its first bytes say.
  if (!ReadExactly(image, 0, sector)) return std::nullopt;

  BootParamBlock params =
      ParseBootParams(std::span(sector).subspan<kBootParamsOffset, kBootParamBytes>());
  if (params.BytesPerSector != kSectorBytes) return std::nullopt;
  // A nonzero 16-bit total wins over the 32-bit field, so the callers compare sizes against one
  // field only.
  if (params.TotalSectors16 != 0) params.TotalSectors32 = params.TotalSectors16;
  return PlainCandidate{params, *size};
}

// Clearing the lowest set bit leaves 0 only for a power of two: 512 & 511 is 0, but 768 & 767 is
// 512. Zero would pass that test too, so lowest has to be at least 1.
bool IsPowerOfTwo(std::uint32_t value, std::uint32_t lowest, std::uint32_t highest) {
  return value >= lowest && value <= highest && (value & (value - 1)) == 0;
}

BootParamBlock ParseSector(std::span<const std::uint8_t, kSectorBytes> sector) {
  return ParseBootParams(sector.subspan<kBootParamsOffset, kBootParamBytes>());
}

// What a FAT of a 5¼" disk DOS 1 formatted says about it.
struct MediaDisk {
  std::uint8_t media;
  std::uint8_t sectors_per_track;
  std::uint8_t heads;
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint8_t sectors_per_fat;
};
constexpr std::array<MediaDisk, 4> kMediaDisks = {{
    {0xFE, 8, 1, 1, 64, 1},   // 160 KB
    {0xFC, 9, 1, 1, 64, 2},   // 180 KB
    {0xFF, 8, 2, 2, 112, 1},  // 320 KB
    {0xFD, 9, 2, 2, 112, 2},  // 360 KB
}};
constexpr std::uint16_t kMediaDiskCylinders = 40;

// Where a header in front of an image may end.
constexpr std::uint64_t kLongestHeader = std::uint64_t{64} * 1024;

}  // namespace

std::optional<BootParamBlock> IsUncompressedImg(ByteSource& image) {
  const std::optional<PlainCandidate> candidate = ReadCandidate(image);
  if (!candidate) return std::nullopt;
  const BootParamBlock& params = candidate->params;
  // Multiplied in 64 bits, since 512 times a 32-bit total can exceed 32 bits. For example, 2880
  // sectors need a file of exactly 1474560 bytes.
  const std::uint64_t expected = std::uint64_t{params.BytesPerSector} * params.TotalSectors32;
  if (expected != candidate->size) return std::nullopt;
  return params;
}

std::optional<OffSizeImage> IsOffSizeImg(ByteSource& image) {
  const std::optional<PlainCandidate> candidate = ReadCandidate(image);
  if (!candidate) return std::nullopt;
  const BootParamBlock& params = candidate->params;
  const std::uint64_t size = candidate->size;
  // Without these fields there is no volume to read, whatever the size.
  if (params.SectorsPerCluster == 0 || params.ReservedSectors == 0 || params.FatCount == 0 ||
      params.SectorsPerFat == 0 || params.RootEntries == 0 || params.TotalSectors32 == 0) {
    return std::nullopt;
  }
  const std::uint64_t stated = std::uint64_t{kSectorBytes} * params.TotalSectors32;
  if (stated == size) return std::nullopt;  // an exact one is the plain kind
  // Where the root directory ends, at 32 bytes an entry. With 1 reserved sector, 2 FATs of 9
  // sectors and 224 root entries this is 19 * 512 + 7168 = 16896 bytes.
  const std::uint64_t up_to_root = (std::uint64_t{params.ReservedSectors} +
                                    std::uint64_t{params.FatCount} * params.SectorsPerFat) *
                                       kSectorBytes +
                                   std::uint64_t{params.RootEntries} * 32;
  // Both sizes must reach that far: the file so that the FATs and root can be read, the stated
  // total so that the parameters do not contradict themselves.
  if (size < up_to_root || stated < up_to_root) return std::nullopt;
  return OffSizeImage{params, stated, size};
}

}  // namespace kestra

namespace kestra {

// Sector sizes other than 512 pass here, so a caller that can only use 512 has to test for it
// separately.
bool HasValidBootParams(const BootParamBlock& params) {
  return IsPowerOfTwo(params.BytesPerSector, 128, 4096) &&
         IsPowerOfTwo(params.SectorsPerCluster, 1, 128) && params.ReservedSectors != 0 &&
         params.FatCount != 0 && params.RootEntries != 0 && params.SectorsPerFat != 0 &&
         TotalSectors(params) != 0 &&
         (params.MediaDescriptor == 0xF0 || params.MediaDescriptor >= 0xF8);
}

std::optional<BootParamBlock> MediaBootParams(std::uint8_t media) {
  const auto disk = std::find_if(kMediaDisks.begin(), kMediaDisks.end(),
                                 [media](const MediaDisk& d) { return d.media == media; });
  if (disk == kMediaDisks.end()) return std::nullopt;
  BootParamBlock params;
  params.BytesPerSector = kSectorBytes;
  params.SectorsPerCluster = disk->sectors_per_cluster;
  params.ReservedSectors = 1;
  params.FatCount = 2;
  params.RootEntries = disk->root_entries;
  // Cylinders times heads times sectors per track: FDh gives 40 * 2 * 9 = 720 sectors, which is
  // 360 KB. The largest product in the table is this one, so it fits 16 bits.
  params.TotalSectors16 =
      static_cast<std::uint16_t>(kMediaDiskCylinders * disk->heads * disk->sectors_per_track);
  params.TotalSectors32 = params.TotalSectors16;
  params.MediaDescriptor = media;
  params.SectorsPerFat = disk->sectors_per_fat;
  params.SectorsPerTrack = disk->sectors_per_track;
  params.HeadCount = disk->heads;
  return params;
}

std::optional<BootParamBlock> IsDiskWithoutBpb(ByteSource& image) {
  const Result<std::uint64_t> size = image.Size();
  // One byte more than the boot sector: with a single reserved sector the first FAT starts right
  // after it, and its first byte is the media descriptor.
  std::array<std::uint8_t, kSectorBytes + 1> start{};
  if (!size || !ReadExactly(image, 0, start)) return std::nullopt;
  // A disk with a valid BPB can have the same descriptor and size, so it is turned away before the
  // table is asked.
  if (HasValidBootParams(ParseSector(std::span(start).first<kSectorBytes>()))) return std::nullopt;
  const std::optional<BootParamBlock> params = MediaBootParams(start[kSectorBytes]);
  if (!params || *size != std::uint64_t{kSectorBytes} * params->TotalSectors32) return std::nullopt;
  return params;
}

std::optional<HeaderedImage> IsImageBehindHeader(ByteSource& image) {
  const Result<std::uint64_t> size = image.Size();
  if (!size || *size > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min(*size, kLongestHeader)));
  // At least one whole sector must be there before sector_at takes its first 512 bytes.
  if (!ReadExactly(image, 0, start) || start.size() < kSectorBytes) return std::nullopt;
  auto sector_at = [&](std::size_t offset) {
    return ParseSector(std::span(start).subspan(offset).first<kSectorBytes>());
  };
  if (HasValidBootParams(sector_at(0))) return std::nullopt;
  // Starts at the second sector, as the first was just ruled out, and stops while a whole sector
  // still fits in the bytes read.
  for (std::size_t offset = kSectorBytes; offset + kSectorBytes <= start.size();
       offset += kSectorBytes) {
    BootParamBlock params = sector_at(offset);
    if (params.BytesPerSector != kSectorBytes || !HasValidBootParams(params)) continue;
    params.TotalSectors32 = TotalSectors(params);
    // The subtraction cannot wrap, because offset plus a sector lies within the file. A 360 KB
    // image behind a 512-byte header has 369152 - 512 = 368640 bytes left, which is 720 sectors.
    // On a mismatch the search goes on, since header data may look like a BPB by chance.
    if (*size - offset == std::uint64_t{kSectorBytes} * params.TotalSectors32) {
      return HeaderedImage{offset, params};
    }
  }
  return std::nullopt;
}

}  // namespace kestra
