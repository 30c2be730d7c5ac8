// The CopyQM (.CQM) image: a 133-byte header that starts "CQ" 14h, holds the
// boot parameters of the disk and the used and total cylinders, and whose
// bytes sum to 0 (mod 256); a comment whose length the header gives at 6Fh;
// then the disk's sectors in order from the boot sector, run-length coded in
// blocks with a 16-bit signed length: n > 0 bytes as they stand, or the one
// byte after it -n times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "disk/byte_source.h"
#include "formats/sector_image.h"

namespace kestra {

inline constexpr std::size_t kCopyQmHeaderSize = 133;

// True when the file's first bytes are a CopyQM header: its signature, and
// all 133 bytes summing to 0.
bool LooksLikeCopyQm(std::span<const std::uint8_t> start);

// The plain image of a CopyQM file, or why it is refused. Its geometry is
// the header's (bytes per sector, sectors per track, heads, total
// cylinders); the data covers at least the used cylinders, and the
// cylinders past the data are zeros.
DiskReading ReadCopyQm(std::span<const std::uint8_t> file);
DiskReading ReadCopyQm(ByteSource& source);

}  // namespace kestra
