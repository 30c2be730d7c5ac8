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

}  // namespace kestra
