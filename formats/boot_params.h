// The plain image check.
#pragma once

#include <optional>

#include "disk/boot_params.h"
#include "disk/byte_source.h"

namespace kestra {

// The boot parameters of a plain sector-by-sector image: 512-byte sectors
// and a size of exactly 512 x total sectors (TotalSectors32 then holds that
// total, also where the 16-bit field gives it). Nothing for any other file,
// or one that cannot be read.
std::optional<BootParamBlock> IsUncompressedImg(ByteSource& image);

// A plain image whose file is not the size its boot sector states: imaging
// tools trim empty trailing sectors or pad to a track.
struct OffSizeImage {
  BootParamBlock params;           // TotalSectors32 holds the stated total
  std::uint64_t stated_bytes = 0;  // 512 x total sectors
  std::uint64_t file_bytes = 0;

  bool Shorter() const { return file_bytes < stated_bytes; }
};

// The same check for a file that is shorter or longer than stated: 512-byte
// sectors, a boot sector that describes a FAT volume (clusters, FATs and a
// root directory), and a file that holds at least the boot sector, the FATs
// and the root directory. Nothing for an exact plain image or any other file.
std::optional<OffSizeImage> IsOffSizeImg(ByteSource& image);

// True when params are a BPB as DOS 2 and later write one: sectors of 128
// to 4096 bytes and clusters of 1 to 128 sectors (powers of two), reserved
// sectors, FATs, root entries, sectors per FAT and a total, and a media
// descriptor of F0h or F8h to FFh. A DOS 1 or blank boot sector has none.
bool HasValidBootParams(const BootParamBlock& params);

// The boot parameters DOS 1 and mdir take from the media descriptor of a 5¼"
// disk, the first byte of its FAT: FEh 160 KB (40 x 1 x 8), FCh 180 KB
// (40 x 1 x 9), FFh 320 KB (40 x 2 x 8), FDh 360 KB (40 x 2 x 9); both
// totals hold the sector count. Nothing for any other byte.
std::optional<BootParamBlock> MediaBootParams(std::uint8_t media);

// A disk without a BPB: a boot sector with no valid one (HasValidBootParams)
// whose first FAT byte (offset 512) is one of the media descriptors above,
// in a file of exactly that disk's size. Gives MediaBootParams of the
// descriptor; nothing for any other file, or one that cannot be read.
std::optional<BootParamBlock> IsDiskWithoutBpb(ByteSource& image);

// A plain image behind a header another tool put in front of it.
struct HeaderedImage {
  std::uint64_t offset = 0;  // where the boot sector starts
  BootParamBlock params;     // TotalSectors32 holds the total
};

// The image when the file's first sector holds no valid BPB but one of the
// later 512-byte steps within the first 64 KB does, with 512-byte sectors,
// and the rest of the file from there is exactly 512 x its total sectors.
// The first such offset; nothing for any other file, or one that cannot be
// read.
std::optional<HeaderedImage> IsImageBehindHeader(ByteSource& image);

}  // namespace kestra
