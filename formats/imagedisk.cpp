/*
 * Turns an ImageDisk file held in memory into a plain sector image. One pass cuts off the comment,
 * then takes each track's header and maps and walks its sector records, noting what each record
 * says and where its data lies without copying it. AssembleSectorImage then chooses among these
 * copies and calls back for the data, which comes straight from the file's bytes, so they must
 * stay in place until it returns. Whatever the pass cannot make sense of refuses the whole file.
 */
#include "formats/imagedisk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_cursor.h"

namespace kestra {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'I', 'M', 'D', ' '};
constexpr std::uint8_t kCommentEnd = 0x1A;
constexpr std::uint8_t kHighestMode = 5;
constexpr std::uint8_t kCylinderMapFlag = 0x80;
constexpr std::uint8_t kHeadMapFlag = 0x40;
constexpr std::uint8_t kHighestSizeCode = 6;
constexpr std::uint8_t kSizeTable = 0xFF;
constexpr std::uint8_t kHighestRecord = 8;

constexpr const char* kCut = "the file ends inside a track";

// Where a copy's data lies in the file, and whether it is one fill byte.
struct StoredData {
  // From the file's start, just past the record's type byte; for a fill, the place of the one byte
  // to repeat.
  std::size_t offset = 0;
  bool fill = false;
};

struct Track {
  std::uint8_t cylinder = 0;
  std::uint8_t head = 0;
  std::uint8_t flags = 0;
  std::uint8_t size_code = 0;
  // One entry a sector, in the order the sector records follow.
  std::span<const std::uint8_t> numbers;
  std::span<const std::uint8_t> sizes;  // two bytes a sector, when size_code is kSizeTable
};

std::uint32_t SectorSize(const Track& track, std::size_t index) {
  // Code 2 gives 128 << 2 = 512 bytes. In a size table the low byte comes first, so 00h 02h is 512
  // as well.
  if (track.size_code != kSizeTable) return std::uint32_t{128} << track.size_code;
  return std::uint32_t{track.sizes[2 * index]} | std::uint32_t{track.sizes[2 * index + 1]} << 8;
}

// The header and comment: up to and including the first 1Ah.
std::optional<std::string> ReadComment(ByteCursor& cursor, std::span<const std::uint8_t> file) {
  const auto end = std::find(file.begin(), file.end(), kCommentEnd);
  if (end == file.end()) return std::nullopt;
  const auto text_end = static_cast<std::size_t>(end - file.begin());
  std::string text(file.begin(), end);
  // The 1Ah itself is passed over too, so the cursor stands on the first track's mode byte.
  cursor.Skip(text_end + 1);
  // The first line is the program's own ("IMD 1.18: date time").
  const std::size_t line_end = text.find("\r\n");
  // Text without a line end is all header line, and the comment is then empty rather than refused.
  return line_end == std::string::npos ? std::string() : text.substr(line_end + 2);
}

// The track's header and maps; the refusal when they are not there or say
// what no ImageDisk file holds.
std::optional<std::string> ReadTrackHeader(ByteCursor& cursor, Track& track,
                                           std::size_t& sector_count) {
  std::array<std::uint8_t, 5> header{};
  if (!cursor.Take(header)) return kCut;
  const std::uint8_t mode = header[0];
  if (mode > kHighestMode) return "a track of unknown mode " + std::to_string(mode);
  track.cylinder = header[1];
  // The head byte carries both the flags and the head: 81h is head 1 with a cylinder map, C0h is
  // head 0 with both maps.
  track.flags = header[2] & (kCylinderMapFlag | kHeadMapFlag);
  track.head = header[2] & 0x3F;
  if (track.head > 1) return "a track on head " + std::to_string(track.head);
  sector_count = header[3];
  track.size_code = header[4];
  // Refusing codes 7 to FEh also bounds the shift in SectorSize, whose largest result is 128 << 6
  // = 8192.
  if (track.size_code > kHighestSizeCode && track.size_code != kSizeTable) {
    return "sector size code " + std::to_string(track.size_code);
  }
  // The maps must be taken in the file's order: numbers, cylinders, heads, sizes. A cut in one of
  // them is noticed by the single Failed test at the end, so the spans are not to be indexed
  // before it.
  track.numbers = cursor.Span(sector_count);
  // The maps of the sectors' own cylinder and head numbers: the image is put
  // together by the track's, so they are passed over.
  if ((track.flags & kCylinderMapFlag) != 0) cursor.Span(sector_count);
  if ((track.flags & kHeadMapFlag) != 0) cursor.Span(sector_count);
  if (track.size_code == kSizeTable) track.sizes = cursor.Span(2 * sector_count);
  if (cursor.Failed()) return kCut;
  return std::nullopt;
}

}  // namespace

bool LooksLikeImageDisk(std::span<const std::uint8_t> start) {
  // The size is tested first because std::equal reads four bytes of start whatever its length.
  return start.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), start.begin());
}

DiskReading ReadImageDisk(std::span<const std::uint8_t> file) {
  if (!LooksLikeImageDisk(file)) return DiskReading::Refused("no ImageDisk header");
  ByteCursor cursor(file);
  std::optional<std::string> comment = ReadComment(cursor, file);
  if (!comment) return DiskReading::Refused("the file ends inside its comment");

  std::vector<SectorCopy> copies;
  std::vector<StoredData> stored;
  // Bytes left after a track are taken as the next track's header. A file without tracks passes
  // here and is refused as "no sectors" during assembly.
  while (!cursor.AtEnd()) {
    Track track;
    std::size_t sector_count = 0;
    if (const std::optional<std::string> refusal = ReadTrackHeader(cursor, track, sector_count)) {
      return DiskReading::Refused(*refusal);
    }
    // Tested before the track's records are walked, so neither vector grows past the limit.
    if (copies.size() + sector_count > kMostSectorCopies) {
      return DiskReading::Refused("more sectors than a floppy holds");
    }
    for (std::size_t i = 0; i < sector_count; ++i) {
      std::uint8_t record = 0;
      if (!cursor.Byte(record)) return DiskReading::Refused(kCut);
      if (record > kHighestRecord) {
        return DiskReading::Refused("a sector record of unknown type " + std::to_string(record));
      }
      SectorCopy copy;
      copy.cylinder = track.cylinder;
      copy.head = track.head;
      copy.sector = track.numbers[i];
      copy.bytes = SectorSize(track, i);
      copy.has_data = record != 0;
      // Type 7, for example, is deleted data read with an error and gets both flags; type 6 gets
      // the error alone.
      if (record == 3 || record == 4 || record == 7 || record == 8) copy.faults |= kSectorDeleted;
      if (record >= 5) copy.faults |= kSectorCrcError;
      // The even types are the compressed ones, but 0 is even too and has no data, hence the extra
      // test.
      StoredData data{cursor.Position(), record != 0 && record % 2 == 0};
      // A fill takes one byte of the file although copy.bytes keeps the sector's full size.
      if (copy.has_data) cursor.Skip(data.fill ? 1 : copy.bytes);
      if (cursor.Failed()) return DiskReading::Refused(kCut);
      // An index into stored, not a file offset; sectors without data get an entry too.
      copy.data = static_cast<std::uint32_t>(stored.size());
      stored.push_back(data);
      copies.push_back(copy);
    }
  }

  DiskReading reading =
      AssembleSectorImage(copies, [&](const SectorCopy& copy, std::span<std::uint8_t> out) {
        // Assembly refuses sizes other than kSectorBytes before it decodes, so out is as long as
        // the data the walk skipped over, and the copy stays inside the file.
        const StoredData& data = stored[copy.data];
        if (data.fill) {
          std::fill(out.begin(), out.end(), file[data.offset]);
        } else {
          const auto from = file.begin() + static_cast<std::ptrdiff_t>(data.offset);
          std::copy(from, from + static_cast<std::ptrdiff_t>(out.size()), out.begin());
        }
        return true;
      });
  // A refused reading has no image to hang the comment on.
  if (reading.image) reading.image->comment = std::move(*comment);
  return reading;
}

DiskReading ReadImageDisk(ByteSource& source) {
  const Result<IoBytes> file = ReadWholeSource(source);
  if (!file) return DiskReading::Refused(UnreadableReason(file.error()));
  return ReadImageDisk(*file);
}

}  // namespace kestra
