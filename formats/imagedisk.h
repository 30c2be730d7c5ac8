// The ImageDisk (.IMD) image: "IMD " and an ASCII header line, a comment up
// to the byte 1Ah, then the tracks as they were read. Each track: its mode,
// cylinder, head (bit 7: a cylinder map follows, bit 6: a head map), sector
// count and size code (0 to 6, or FFh: a table of sizes follows the maps),
// the sector numbering map, then one record per sector: 0 unavailable,
// 1 normal, 2 compressed (one byte for the whole sector), and the same as
// deleted data (3, 4), read with an error (5, 6) or both (7, 8).
#pragma once

#include <cstdint>
#include <span>

#include "disk/byte_source.h"
#include "formats/sector_image.h"

namespace kestra {

// True when the file's first bytes are ImageDisk's "IMD ".
bool LooksLikeImageDisk(std::span<const std::uint8_t> start);

// The plain image of an ImageDisk file, its sectors put back in logical order
// whatever the numbering map's interleave, or why it is refused.
DiskReading ReadImageDisk(std::span<const std::uint8_t> file);
DiskReading ReadImageDisk(ByteSource& source);

}  // namespace kestra
