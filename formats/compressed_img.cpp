#include "formats/compressed_img.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "disk/boot_params.h"
#include "formats/record_reader.h"

namespace kestra {

namespace {

constexpr std::array<std::uint8_t, 2> kLongFormMagic = {0xFF, 0x18};
// Where the geometry (highest cylinder, sectors per track) and the map start.
constexpr std::size_t kLongGeometryOffset = 14;
constexpr std::size_t kLongMapOffset = 16;
constexpr std::size_t kShortGeometryOffset = 0;
constexpr std::size_t kShortMapOffset = 2;
// A track's length is a 16-bit quantity: 127 sectors of 512 bytes at most.
constexpr std::uint8_t kMaxTrackSectors = 127;

// A file up to this size is read whole by the check and converted from
// those bytes; every compressed floppy is far smaller. A larger one is read
// through the record window, by the check and again by the converter.
constexpr std::uint64_t kWholeFileBytes = kLargestFloppyBytes;

// The body length at the front of a record; false when the source ends (or
// a read fails) inside it.
bool TakeLength(RecordReader& records, std::size_t& length) {
  const std::span<const std::uint8_t> bytes = records.Take(2);
  if (bytes.size() != 2) return false;
  length = static_cast<std::size_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// Follows the record lengths from the end of the header; true when the last
// record ends exactly at size.
bool RecordsEndAt(RecordReader& reader, std::uint64_t size, std::size_t records) {
  // Positions only grow, so one past the end can never come back to it.
  for (std::size_t r = 0; r < records; ++r) {
    if (reader.Position() > size) return false;
    std::size_t length = 0;
    // A file that ends inside a length cannot end where its records do.
    if (!TakeLength(reader, length)) return false;
    reader.Skip(length);
  }
  return reader.Position() == size;
}

// The map entry of track index (2 x cylinder + head). A cylinder the header
// names beyond its map has no entry there: it is absent, so the map is never
// read past its end.
bool TrackStored(const CimgHeader& header, std::size_t index) {
  return index < header.track_map.size() && header.track_map[index] == 1;
}

// The record at the reader's position into track, and zeros after what it
// decodes to: a damaged body that decodes to less than a track then leaves
// zeros, so the same file always gives the same output.
void ReadStoredTrack(RecordReader& records, std::span<std::uint8_t> track) {
  std::size_t length = 0;
  std::size_t decoded = 0;
  // A source that shrank since it was checked: only the bytes read count.
  if (TakeLength(records, length)) decoded = DecodeTrackBody(records.Take(length), track);
  std::fill(track.begin() + static_cast<std::ptrdiff_t>(decoded), track.end(), std::uint8_t{0});
}

// Whether all of the tracks went out.
bool WriteTracks(ByteSink& destination, std::uint64_t offset,
                 std::span<const std::uint8_t> tracks) {
  const Result<std::size_t> written = destination.WriteAt(offset, tracks);
  return written && *written == tracks.size();
}

}  // namespace

CimgHeader ParseCimgHeader(std::span<const std::uint8_t> start) {
  // A short file leaves zeros after its end.
  std::array<std::uint8_t, kCimgLongHeaderSize> bytes{};
  std::copy_n(start.begin(), std::min(start.size(), bytes.size()), bytes.begin());
  const bool long_form = std::equal(kLongFormMagic.begin(), kLongFormMagic.end(), bytes.begin());
  const std::size_t geometry = long_form ? kLongGeometryOffset : kShortGeometryOffset;
  const std::size_t map = long_form ? kLongMapOffset : kShortMapOffset;
  CimgHeader header;
  header.size = long_form ? kCimgLongHeaderSize : kCimgShortHeaderSize;
  header.highest_cylinder = bytes[geometry];
  header.track_sectors = bytes[geometry + 1];
  header.track_map.assign(bytes.begin() + static_cast<std::ptrdiff_t>(map),
                          bytes.begin() + static_cast<std::ptrdiff_t>(header.size));
  return header;
}

std::optional<std::size_t> StoredTrackCount(const CimgHeader& header) {
  std::size_t records = 0;
  for (const std::uint8_t entry : header.track_map) {
    if (entry > 1) return std::nullopt;
    records += entry;
  }
  return records;
}

std::optional<CimgImage> IsCompressedImg(ByteSource& source) {
  const Result<std::uint64_t> size = source.Size();
  // A position of the file services is 32 bits: no image is larger.
  if (!size || *size > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  std::array<std::uint8_t, kCimgLongHeaderSize> start{};
  const Result<std::size_t> got = source.ReadAt(0, start);
  if (!got) return std::nullopt;

  CimgImage image{ParseCimgHeader(std::span(start).first(*got)), std::nullopt};
  const CimgHeader& header = image.header;
  // No whole header: a short-form file may end inside the 184 bytes read,
  // but not inside its own header.
  if (*got < header.size) return std::nullopt;
  // A track buffer must hold something, and its length must fit 16 bits.
  if (header.track_sectors == 0 || header.track_sectors > kMaxTrackSectors) return std::nullopt;
  // A geometry past the largest floppy is no floppy's, however its records end.
  const std::uint64_t image_bytes =
      (std::uint64_t{header.highest_cylinder} + 1) * 2 * header.track_sectors * kSectorBytes;
  if (image_bytes > kLargestFloppyBytes) return std::nullopt;
  const std::optional<std::size_t> records = StoredTrackCount(header);
  if (!records) return std::nullopt;

  if (*size > kWholeFileBytes) {
    RecordReader reader(source, header.size);
    if (!RecordsEndAt(reader, *size, *records)) return std::nullopt;
    return image;
  }
  IoBytes file(static_cast<std::size_t>(*size));
  const Result<std::size_t> read = source.ReadAt(0, file);
  if (!read) return std::nullopt;
  // A file that shrank since its size was taken keeps what was there.
  file.resize(*read);
  RecordReader reader(std::span<const std::uint8_t>(file), header.size);
  if (!RecordsEndAt(reader, *size, *records)) return std::nullopt;
  image.file = std::move(file);
  return image;
}

bool DecompressImg(const CimgImage& image, ByteSource& source, ByteSink& destination,
                   Progress& progress) {
  const CimgHeader& header = image.header;
  if (header.track_sectors == 0 || header.track_sectors > kMaxTrackSectors) return false;
  const std::size_t track_bytes = std::size_t{header.track_sectors} * kSectorBytes;
  // Tracks are gathered and go out kWritePiece at a time; the part of a
  // track past a piece's end waits at the front for the next one.
  IoBytes tracks(kWritePiece + track_bytes);
  std::size_t gathered = 0;
  std::uint64_t written = 0;
  RecordReader records = image.file
                             ? RecordReader(std::span<const std::uint8_t>(*image.file), header.size)
                             : RecordReader(source, header.size);

  const std::size_t count = 2 * (std::size_t{header.highest_cylinder} + 1);
  progress.Started();
  for (std::size_t index = 0; index < count; ++index) {
    const std::span<std::uint8_t> track(tracks.data() + gathered, track_bytes);
    // Records follow each other in map order; an absent track takes none.
    if (TrackStored(header, index)) {
      ReadStoredTrack(records, track);
    } else {
      std::fill(track.begin(), track.end(), std::uint8_t{0});
    }
    gathered += track_bytes;
    const bool last = index + 1 == count;
    if (gathered >= kWritePiece || last) {
      const std::size_t piece = last ? gathered : kWritePiece;
      // A plain image cut short would still read as one: a failed write ends it.
      if (!WriteTracks(destination, written, std::span(tracks).first(piece))) return false;
      written += piece;
      gathered -= piece;
      std::copy_n(tracks.begin() + static_cast<std::ptrdiff_t>(piece), gathered, tracks.begin());
    }
    progress.Step(static_cast<double>(index + 1) / static_cast<double>(count));
  }
  return true;
}

std::size_t DecodeTrackBody(std::span<const std::uint8_t> body, std::span<std::uint8_t> track) {
  if (body.empty()) return 0;
  const std::uint8_t marker = body[0];
  std::size_t in = 1;
  std::size_t out = 0;
  // Output beyond the track is dropped: once the track is full the rest of
  // the body cannot change it.
  while (in < body.size() && out < track.size()) {
    // The literals up to the next marker, in one copy.
    const auto* next =
        static_cast<const std::uint8_t*>(std::memchr(body.data() + in, marker, body.size() - in));
    const std::size_t literals =
        (next != nullptr ? static_cast<std::size_t>(next - body.data()) : body.size()) - in;
    const std::size_t copied = std::min(literals, track.size() - out);
    std::memcpy(track.data() + out, body.data() + in, copied);
    out += copied;
    in += copied;
    if (next == nullptr || out == track.size()) break;
    // A run needs its value and count inside the body; one cut off by the
    // end of the body is dropped.
    if (body.size() - in < 3) break;
    const std::size_t copies = std::min<std::size_t>(body[in + 2], track.size() - out);
    std::memset(track.data() + out, body[in + 1], copies);
    out += copies;
    in += 3;
  }
  return out;
}

}  // namespace kestra
