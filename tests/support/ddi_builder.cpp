/*
 * Puts a made-up DDI header in front of the sectors of a plain image. Both forms build a zeroed
 * header, fill in the fields that identify it and leave it to WithData to append the data, so they
 * differ in the header alone.
 */
#include "tests/support/ddi_builder.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "tests/support/little_endian.h"

namespace kestra {

namespace {

constexpr std::size_t kSectorBytes = 512;
constexpr char kMsdText[] = "MSD Image Version 1 ";
constexpr std::size_t kMsdHeaderBytes = 1280;

// Sectors per track of IM disk types 1 to 4.
std::size_t ImTrackSectors(std::uint8_t disk_type) {
  switch (disk_type) {
    case 1:
    case 3:
      return 9;
    case 2:
      return 15;
    default:
      return 18;
  }
}

// header followed by the first data_sectors sectors of plain.
std::vector<std::uint8_t> WithData(std::vector<std::uint8_t> header,
                                   const std::vector<std::uint8_t>& plain,
                                   std::size_t data_sectors) {
  // Comparing in sectors keeps kAllSectors from overflowing when multiplied. With 1000 bytes of
  // plain data, 1 sector gives 512 bytes and 2 give all 1000.
  const std::size_t bytes =
      data_sectors > plain.size() / kSectorBytes ? plain.size() : data_sectors * kSectorBytes;
  header.insert(header.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(bytes));
  return header;
}

}  // namespace

std::vector<std::uint8_t> MakeImDdi(const std::vector<std::uint8_t>& plain, std::uint8_t disk_type,
                                    std::size_t data_sectors) {
  // The data starts one full track in, so the type also decides its offset: type 2 puts it at 15 *
  // 512 = 7680.
  std::vector<std::uint8_t> header(ImTrackSectors(disk_type) * kSectorBytes, 0);
  header[0] = 'I';
  header[1] = 'M';
  // Bytes 2 to 9 mean nothing to a reader; a pattern shows one that looks.
  for (std::size_t i = 2; i < 10; ++i) header[i] = static_cast<std::uint8_t>(0xA0 + i);
  header[10] = disk_type;
  return WithData(std::move(header), plain, data_sectors);
}

std::vector<std::uint8_t> MakeMsdDdi(const std::vector<std::uint8_t>& plain,
                                     std::uint16_t track_count, std::uint16_t sectors_per_cylinder,
                                     std::size_t data_sectors) {
  std::vector<std::uint8_t> header(kMsdHeaderBytes, 0);
  // The text goes in without its terminating zero.
  std::memcpy(header.data(), kMsdText, sizeof kMsdText - 1);
  Put16(header, 67, track_count);
  Put16(header, 77, sectors_per_cylinder);
  return WithData(std::move(header), plain, data_sectors);
}

}  // namespace kestra
