#include "formats/compressed_img.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "dosfile/flags.h"
#include "formats/boot_params.h"
#include "formats/image_file.h"
#include "formats/progress_bar.h"
#include "formats/record_reader.h"

namespace kestra {

std::uint8_t CimgHeader[kCimgLongHeaderSize] = {};
std::uint16_t CimgHeaderSize = 0;
std::uint16_t TrackMapOffset = 0;

namespace {

constexpr std::array<std::uint8_t, 2> kLongFormMagic = {0xFF, 0x18};
constexpr std::uint16_t kLongMapOffset = 16;
constexpr std::uint16_t kShortMapOffset = 2;
// A track's length is a 16-bit quantity: 127 sectors of 512 bytes at most.
constexpr std::uint8_t kMaxTrackSectors = 127;

// The two header forms: geometry and map where the first two bytes say.
void TakeHeaderForm() {
  if (CimgHeader[0] == kLongFormMagic[0] && CimgHeader[1] == kLongFormMagic[1]) {
    CimgHeaderSize = kCimgLongHeaderSize;
    TrackMapOffset = kLongMapOffset;
    HighestCylinder = CimgHeader[14];
    TrackSectors = CimgHeader[15];
  } else {
    CimgHeaderSize = kCimgShortHeaderSize;
    TrackMapOffset = kShortMapOffset;
    HighestCylinder = CimgHeader[0];
    TrackSectors = CimgHeader[1];
  }
}

std::size_t MapLength() {
  return static_cast<std::size_t>(CimgHeaderSize - TrackMapOffset);
}

// The number of stored tracks; -1 when a map byte is neither 0 nor 1.
int CountRecords() {
  int records = 0;
  for (std::size_t i = TrackMapOffset; i < CimgHeaderSize; ++i) {
    if (CimgHeader[i] > 1) return -1;
    records += CimgHeader[i];
  }
  return records;
}

// The body length at the front of a record; false when the file ends (or a
// read fails) inside it.
bool TakeLength(RecordReader& records, std::size_t& length) {
  const std::span<const std::uint8_t> bytes = records.Take(2);
  if (bytes.size() != 2) return false;
  length = static_cast<std::size_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// A file up to this size is read whole by the check and converted from
// memory; every compressed floppy is far smaller. A larger one is read
// through the usual window, by the check and again by the converter.
constexpr std::size_t kWholeFileBytes = 4 * 1024 * 1024;

// The records of the file accepted last, as the check read them.
std::optional<RecordReader> checked_records;

// Follows the record lengths from the end of the header; true when the last
// record ends exactly at size.
bool RecordsEndAt(RecordReader& reader, std::int32_t size, int records) {
  // Positions only grow, so one past the end can never come back to it.
  for (int r = 0; r < records; ++r) {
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
bool TrackStored(int index) {
  if (static_cast<std::size_t>(index) >= MapLength()) return false;
  return CimgHeader[TrackMapOffset + index] == 1;
}

// The record at the reader's position into track. The track is cleared
// first: a damaged body that decodes to less than a track then leaves zeros,
// not the previous track, so the same file always gives the same output.
void ReadStoredTrack(RecordReader& records, std::vector<std::uint8_t>& track) {
  std::fill(track.begin(), track.end(), std::uint8_t{0});
  std::size_t length = 0;
  if (!TakeLength(records, length)) return;
  // A file that shrank since it was recognised: only the bytes read count.
  DecodeTrackBody(records.Take(length), track);
}

// Tracks go out several at a time, each whole within one write.
constexpr std::size_t kTracksPerWrite = 8;

void WriteTracks(DosHandle destination, const std::vector<std::uint8_t>& tracks,
                 std::size_t bytes) {
  auto count = static_cast<std::uint32_t>(bytes);
  if (count != 0) DosfWrite(destination, count, tracks.data());
}

}  // namespace

bool IsCompressedImg(DosHandle handle) {
  checked_records.reset();
  if (!DosfOk()) return false;
  std::int32_t size = 0;
  if (!ImageFileSize(handle, size)) return false;
  // A short file leaves zeros after its end, not the previous file's header.
  std::memset(CimgHeader, 0, sizeof CimgHeader);
  std::uint32_t count = sizeof CimgHeader;
  DosfRead(handle, count, CimgHeader);
  if (!DosfOk()) return false;

  TakeHeaderForm();
  // No whole header: a short-form file may end inside the 184 bytes read,
  // but not inside its own header.
  if (count < CimgHeaderSize) return false;
  // A track buffer must hold something, and its length must fit 16 bits.
  if (TrackSectors == 0 || TrackSectors > kMaxTrackSectors) return false;
  const int records = CountRecords();
  if (records < 0) return false;
  const auto file_bytes = static_cast<std::size_t>(size);
  RecordReader reader(handle, CimgHeaderSize, file_bytes <= kWholeFileBytes ? file_bytes : 0);
  if (!RecordsEndAt(reader, size, records)) return false;
  checked_records.emplace(std::move(reader));
  return true;
}

bool DecompressImg(DosHandle source, DosHandle destination) {
  if (!DosfOk()) return false;
  const std::size_t track_bytes = std::size_t{TrackSectors} * kSectorBytes;
  std::vector<std::uint8_t> track(track_bytes);
  std::vector<std::uint8_t> tracks(track_bytes * kTracksPerWrite);
  std::size_t gathered = 0;
  std::int32_t origin = 0;
  DosfSeek(destination, origin, kSeekStart);
  // The records as the check read them, when it read them from this file.
  RecordReader records = checked_records.has_value() && checked_records->Handle() == source
                             ? std::move(*checked_records)
                             : RecordReader(source, CimgHeaderSize);
  checked_records.reset();
  records.MoveTo(CimgHeaderSize);

  // Failures on the way do not stop the conversion: the plain-image check on
  // the output decides whether it worked.
  ProgressBarOpen();
  const int count = 2 * (HighestCylinder + 1);
  for (int index = 0; index < count; ++index) {
    // Records follow each other in map order; an absent track takes none.
    if (TrackStored(index)) {
      ReadStoredTrack(records, track);
    } else {
      std::fill(track.begin(), track.end(), std::uint8_t{0});
    }
    std::copy(track.begin(), track.end(), tracks.begin() + static_cast<std::ptrdiff_t>(gathered));
    gathered += track_bytes;
    if (gathered == tracks.size() || index + 1 == count) {
      WriteTracks(destination, tracks, gathered);
      gathered = 0;
    }
    ProgressBarShow(static_cast<double>(index + 1) / count);
  }
  ProgressBarClose();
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

void ResetCompressedImg() {
  checked_records.reset();
  std::memset(CimgHeader, 0, sizeof CimgHeader);
  CimgHeaderSize = 0;
  TrackMapOffset = 0;
}

}  // namespace kestra
