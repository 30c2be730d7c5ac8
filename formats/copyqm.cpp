/*
 * Turns a CopyQM file held in memory into a plain sector image, or gives the reason it is refused.
 * The header is checked first: signature and byte sum, then sector size, then counts that must
 * agree with each other and make a floppy geometry. Only then is the image allocated, at the size
 * the header states and filled with zeros. One cursor runs over the file, past the header and the
 * comment, and the block decoder carries on from where it stands. The count of bytes written is
 * finally held against the cylinders the header calls used.
 */
#include "formats/copyqm.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "disk/boot_params.h"
#include "formats/byte_cursor.h"

namespace kestra {

namespace {

constexpr std::array<std::uint8_t, 3> kMagic = {'C', 'Q', 0x14};
constexpr std::size_t kSectorSizeOffset = 0x03;
constexpr std::size_t kTotalSectorsOffset = 0x0B;
constexpr std::size_t kTrackSectorsOffset = 0x10;
constexpr std::size_t kHeadsOffset = 0x12;
constexpr std::size_t kTotalSectors32Offset = 0x18;
constexpr std::size_t kUsedCylindersOffset = 0x5A;
constexpr std::size_t kCylindersOffset = 0x5B;
constexpr std::size_t kCommentLengthOffset = 0x6F;

// Little-endian and without a bounds check: the caller must have at + 1 inside bytes. The header
// offsets used here all lie well within the 133 bytes already checked.
std::uint32_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8;
}

std::uint32_t Long(std::span<const std::uint8_t> bytes, std::size_t at) {
  return Word(bytes, at) | Word(bytes, at + 2) << 16;
}

// The blocks into image from its start; the refusal when a block is cut
// off or would write past the image. Gives how much was written.
std::optional<std::string> DecodeBlocks(ByteCursor& cursor, std::span<std::uint8_t> image,
                                        std::size_t& written) {
  while (!cursor.AtEnd()) {
    std::uint16_t word = 0;
    if (!cursor.Word(word)) return "the file ends inside a block of data";
    const auto length = static_cast<std::int16_t>(word);
    // The sign picks the kind of block: FDh FFh reads as -3, three copies of the next byte.
    // Negating in 32 bits keeps -32768 right, as 32768 does not fit in 16.
    const std::size_t count = length < 0 ? std::size_t(-std::int32_t{length}) : std::size_t(length);
    // Tested before anything is copied, so written never passes the image size and this
    // subtraction cannot wrap.
    if (count > image.size() - written) return "it holds more data than its header's disk";
    const auto to = image.begin() + static_cast<std::ptrdiff_t>(written);
    if (length >= 0) {
      const std::span<const std::uint8_t> bytes = cursor.Span(count);
      if (cursor.Failed()) return "the file ends inside a block of data";
      std::copy(bytes.begin(), bytes.end(), to);
    } else {
      std::uint8_t fill = 0;
      if (!cursor.Byte(fill)) return "the file ends inside a block of data";
      std::fill_n(to, count, fill);
    }
    written += count;
  }
  return std::nullopt;
}

}  // namespace

bool LooksLikeCopyQm(std::span<const std::uint8_t> start) {
  if (start.size() < kCopyQmHeaderSize) return false;
  if (!std::equal(kMagic.begin(), kMagic.end(), start.begin())) return false;
  // The 0u start makes the sum an unsigned int, so it is reduced to 8 bits only by the test below.
  const unsigned sum = std::accumulate(start.begin(), start.begin() + kCopyQmHeaderSize, 0u);
  return sum % 256 == 0;
}

DiskReading ReadCopyQm(std::span<const std::uint8_t> file) {
  if (!LooksLikeCopyQm(file)) return DiskReading::Refused("no CopyQM header");
  const std::span<const std::uint8_t> header = file.first(kCopyQmHeaderSize);
  const std::uint32_t sector_bytes = Word(header, kSectorSizeOffset);
  if (sector_bytes != kSectorBytes) {
    return DiskReading::Refused("sectors of " + std::to_string(sector_bytes) + " bytes");
  }
  const std::uint32_t track_sectors = Word(header, kTrackSectorsOffset);
  const std::uint32_t heads = Word(header, kHeadsOffset);
  const std::uint32_t cylinders = header[kCylindersOffset];
  const std::uint32_t used_cylinders = header[kUsedCylindersOffset];
  std::uint32_t total = Word(header, kTotalSectorsOffset);
  // The 32-bit total counts only when the 16-bit one is zero.
  if (total == 0) total = Long(header, kTotalSectors32Offset);
  // The limits of 0xFF also keep the 8-bit casts below from losing bits. For example, 80
  // cylinders, 2 heads and 18 sectors need a total of 2880.
  if (track_sectors > 0xFF || heads > 0xFF || used_cylinders > cylinders ||
      std::uint64_t{cylinders} * heads * track_sectors != total) {
    return DiskReading::Refused("its header's counts do not agree");
  }
  SectorImage image;
  image.geometry = {static_cast<std::uint16_t>(cylinders), static_cast<std::uint8_t>(heads),
                    static_cast<std::uint8_t>(track_sectors)};
  if (!IsFloppyGeometry(image.geometry)) {
    return DiskReading::Refused("tracks do not make a FAT12 floppy (" +
                                DescribeGeometry(image.geometry) + ")");
  }

  ByteCursor cursor(file);
  cursor.Skip(kCopyQmHeaderSize);
  const std::span<const std::uint8_t> comment = cursor.Span(Word(header, kCommentLengthOffset));
  if (cursor.Failed()) return DiskReading::Refused("the file ends inside its comment");
  image.comment.assign(comment.begin(), comment.end());
  while (!image.comment.empty() && image.comment.back() == '\0') image.comment.pop_back();

  image.bytes.assign(std::size_t{total} * kSectorBytes, 0);
  std::size_t written = 0;
  if (auto refusal = DecodeBlocks(cursor, image.bytes, written)) {
    return DiskReading::Refused(*refusal);
  }
  const std::size_t used_bytes = std::size_t{used_cylinders} * heads * track_sectors * kSectorBytes;
  // Blocks may stop early, but not inside the used cylinders: with 40 used, 2 heads and 9 sectors,
  // at least 368640 bytes must have been written.
  if (written < used_bytes)
    return DiskReading::Refused("the file ends before its last used cylinder");
  return {std::move(image), {}};
}

DiskReading ReadCopyQm(ByteSource& source) {
  const Result<IoBytes> file = ReadWholeSource(source);
  if (!file) return DiskReading::Refused(UnreadableReason(file.error()));
  return ReadCopyQm(*file);
}

}  // namespace kestra
