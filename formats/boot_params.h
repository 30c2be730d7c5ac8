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

}  // namespace kestra
