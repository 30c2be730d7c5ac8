// The DDI image: a header, then the disk's sectors in order from the boot
// sector, possibly fewer than the disk holds (the missing ones are zeros).
// Two header forms: 1280 bytes starting "MSD Image Version 1 ", or one track
// starting "IM" whose byte 10 names the disk type (1 to 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/io_bytes.h"
#include "disk/progress.h"

namespace kestra {

inline constexpr std::uint32_t kMsdHeaderSize = 1280;

// The most one read and one write of a conversion move.
inline constexpr std::size_t kDdiChunkBytes = kWritePiece;

// What a header says about the disk inside, in either form.
struct DdiHeader {
  std::uint32_t size = 0;  // where the boot sector, and the data, begin
  std::uint8_t highest_cylinder = 0;
  std::uint8_t track_sectors = 0;

  friend bool operator==(const DdiHeader&, const DdiHeader&) = default;
};

// True when the file's first bytes are the MSD form's text.
bool IsMsdHeader(std::span<const std::uint8_t> start);

// The MSD form from its 1280 header bytes and the boot parameters after
// them: its track count (cylinders x heads) and sectors per cylinder, each
// divided by the boot sector's heads and kept in 8 bits. Nothing without
// heads (there is then no geometry).
std::optional<DdiHeader> ParseMsdHeader(std::span<const std::uint8_t, kMsdHeaderSize> header,
                                        const BootParamBlock& boot);

// The IM form from the file's first bytes: the geometry of the disk type at
// byte 10, a header of one such track. Nothing unless the bytes start "IM"
// and name disk type 1 to 4.
std::optional<DdiHeader> ParseImHeader(std::span<const std::uint8_t> start);

// True when the header's geometry describes the boot sector's disk:
// 512-byte sectors, the same sectors per track (not 0), and (highest
// cylinder + 1) x heads x sectors per track equal to the 16-bit total (not 0).
bool GeometryAgrees(const DdiHeader& header, const BootParamBlock& boot);

// A file the check accepted, with what the conversion needs.
struct DdiImage {
  DdiHeader header;
  BootParamBlock boot;  // of the disk inside
};

// The image when source is a DDI image of either form whose geometry agrees
// with its boot sector and gives no more than kLargestFloppyBytes; an IM
// file also holds whole sectors only. Nothing
// for any other file, or one that cannot be read.
std::optional<DdiImage> IsDdiImage(ByteSource& source);

// Where the plain image's bytes end when the file's data ends inside a
// sector of the disk (file_bytes is the DDI file's size): what lies past it
// in the plain image is missing, not zeros, and a file that reaches it is
// damaged. Nothing when the data ends at a sector's end (a short DDI, whose
// missing sectors are zeros) or past the disk.
std::optional<std::uint64_t> DdiReadableBytes(const DdiImage& image, std::uint64_t file_bytes);

// Writes the plain image of image into destination: the whole data tracks,
// kDdiChunkBytes at a time (a step of progress for each track once the
// piece that holds its end is written), then a partial one padded with zeros (no
// step), then zero tracks up to the boot sector's 16-bit total (a step each).
// The data is what source holds now past the header. False at the first
// failed read or write, or one that moves less than it asked for (the data
// then ends with the pieces before), and for a boot sector without sectors
// per track or total (no accepted image has one), before anything is
// written.
bool DdiToImg(const DdiImage& image, ByteSource& source, ByteSink& destination, Progress& progress);

}  // namespace kestra
