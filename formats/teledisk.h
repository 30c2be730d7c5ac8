// The TeleDisk (.TD0) image of version 2: a 12-byte header ("TD", or "td"
// when everything after it is compressed by LZHUF, the advanced
// compression) whose last two bytes are its CRC; an optional comment block
// (header byte 7, bit 7); then tracks, each a 4-byte header and its
// sectors, ending with a track of FFh sectors. Each sector: a 6-byte header
// (cylinder, head, number, size code, flags) and, unless the flags say it
// was not allocated (10h) or had no data (20h), its data: raw, a repeated
// two-byte pattern, or run-length blocks.
#pragma once

#include <cstdint>
#include <span>

#include "disk/byte_source.h"
#include "formats/sector_image.h"

namespace kestra {

inline constexpr std::size_t kTeleDiskHeaderSize = 12;

// TeleDisk's CRC-16: polynomial A097h, preset 0, most significant bit first.
std::uint16_t TeleDiskCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// True when the file's first bytes are a TeleDisk header, either signature,
// whose CRC holds.
bool LooksLikeTeleDisk(std::span<const std::uint8_t> start);

// The plain image of a TeleDisk file, or why it is refused (among others
// "TeleDisk 1.x advanced compression is not supported": the LZW of the
// versions before 2.0).
DiskReading ReadTeleDisk(std::span<const std::uint8_t> file);
DiskReading ReadTeleDisk(ByteSource& source);

}  // namespace kestra
