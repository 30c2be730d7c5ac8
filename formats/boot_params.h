// The plain image check.
#pragma once

#include <optional>

#include "disk/boot_params.h"
#include "disk/byte_source.h"

namespace kestra {

// Transitional, until the compressed IMG and DDI checks hand back what they
// found: the parameters and geometry those two read last.
extern BootParamBlock BootParams;
extern std::uint8_t HighestCylinder;
extern std::uint8_t TrackSectors;
void ResetBootParams();

// The boot parameters of a plain sector-by-sector image: 512-byte sectors
// and a size of exactly 512 x total sectors (TotalSectors32 then holds that
// total, also where the 16-bit field gives it). Nothing for any other file,
// or one that cannot be read.
std::optional<BootParamBlock> IsUncompressedImg(ByteSource& image);

}  // namespace kestra
