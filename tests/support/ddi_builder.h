// DDI images for tests, built from a plain image: the IM form (one-track
// header naming the disk type) and the MSD form (1280-byte header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestra {

inline constexpr std::size_t kAllSectors = std::numeric_limits<std::size_t>::max();

// IM form of disk type 1 to 4 (header of one track of that type), followed by
// the first data_sectors sectors of plain (all of it by default, a stray
// partial sector at its end included). Any other type byte gets the header
// of a 1.44 MB track, for files the reader must refuse.
std::vector<std::uint8_t> MakeImDdi(const std::vector<std::uint8_t>& plain, std::uint8_t disk_type,
                                    std::size_t data_sectors = kAllSectors);

// MSD form with the given track count (cylinders x heads) and sectors per
// cylinder (sectors per track x heads), followed by the data sectors as above.
std::vector<std::uint8_t> MakeMsdDdi(const std::vector<std::uint8_t>& plain,
                                     std::uint16_t track_count, std::uint16_t sectors_per_cylinder,
                                     std::size_t data_sectors = kAllSectors);

}  // namespace kestra
