#include "formats/compressed_img.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "dosfile/flags.h"
#include "formats/boot_params.h"
#include "formats/image_file.h"
#include "formats/progress_bar.h"

std::uint8_t CimgHeader[kCimgLongHeaderSize] = {};
std::uint16_t CimgHeaderSize = 0;
std::uint16_t TrackMapOffset = 0;

namespace {

constexpr std::uint32_t kSectorBytes = 512;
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

// Follows the record lengths from the end of the header; true when the last
// record ends exactly at size.
bool RecordsEndAt(DosHandle handle, std::int32_t size, int records) {
  // 64 bits, and never beyond the file: positions only grow, so one past
  // the end can never come back to it (and never reaches the seek's limit).
  std::int64_t position = CimgHeaderSize;
  for (int r = 0; r < records; ++r) {
    if (position > size) return false;
    auto offset = static_cast<std::int32_t>(position);
    DosfSeek(handle, offset, kSeekStart);
    if (!DosfOk()) return false;
    std::array<std::uint8_t, 2> length{};
    std::uint32_t count = length.size();
    DosfRead(handle, count, length.data());
    // A file that ends inside a length cannot end where its records do.
    if (!DosfOk() || count != length.size()) return false;
    position += 2 + (length[0] | (length[1] << 8));
  }
  return position == size;
}

// The map entry of track index (2 x cylinder + head). A cylinder the header
// names beyond its map has no entry there: it is absent, so the map is never
// read past its end.
bool TrackStored(int index) {
  if (static_cast<std::size_t>(index) >= MapLength()) return false;
  return CimgHeader[TrackMapOffset + index] == 1;
}

// The record at the source's position into track. The track is cleared first:
// a damaged body that decodes to less than a track then leaves zeros, not the
// previous track, so the same file always gives the same output.
void ReadStoredTrack(DosHandle source, std::vector<std::uint8_t>& body,
                     std::vector<std::uint8_t>& track) {
  std::fill(track.begin(), track.end(), std::uint8_t{0});
  std::array<std::uint8_t, 2> length{};
  std::uint32_t count = length.size();
  DosfRead(source, count, length.data());
  if (!DosfOk() || count != length.size()) return;
  body.resize(static_cast<std::size_t>(length[0] | (length[1] << 8)));
  count = static_cast<std::uint32_t>(body.size());
  DosfRead(source, count, body.data());
  if (!DosfOk()) return;
  // A file that shrank since it was recognised: only the bytes read count.
  DecodeTrackBody(std::span(body).first(count), track);
}

void WriteTrack(DosHandle destination, const std::vector<std::uint8_t>& track) {
  auto count = static_cast<std::uint32_t>(track.size());
  DosfWrite(destination, count, track.data());
}

}  // namespace

bool IsCompressedImg(DosHandle handle) {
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
  return RecordsEndAt(handle, size, records);
}

bool DecompressImg(DosHandle source, DosHandle destination) {
  if (!DosfOk()) return false;
  std::vector<std::uint8_t> track(std::size_t{TrackSectors} * kSectorBytes);
  // Reused for every record: a body is at most 65535 bytes.
  std::vector<std::uint8_t> body;
  std::int32_t origin = 0;
  DosfSeek(destination, origin, kSeekStart);
  std::int32_t first_record = CimgHeaderSize;
  DosfSeek(source, first_record, kSeekStart);

  // Failures on the way do not stop the conversion: the plain-image check on
  // the output decides whether it worked.
  ProgressBarOpen();
  const int tracks = 2 * (HighestCylinder + 1);
  for (int index = 0; index < tracks; ++index) {
    // Records follow each other in map order; an absent track takes none.
    if (TrackStored(index)) {
      ReadStoredTrack(source, body, track);
    } else {
      std::fill(track.begin(), track.end(), std::uint8_t{0});
    }
    WriteTrack(destination, track);
    ProgressBarShow(static_cast<double>(index + 1) / tracks);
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
    if (body[in] != marker) {
      track[out++] = body[in++];
      continue;
    }
    // A run needs its value and count inside the body; one cut off by the
    // end of the body is dropped.
    if (body.size() - in < 3) break;
    const std::size_t copies = std::min<std::size_t>(body[in + 2], track.size() - out);
    std::fill_n(track.begin() + static_cast<std::ptrdiff_t>(out), copies, body[in + 1]);
    out += copies;
    in += 3;
  }
  return out;
}

void ResetCompressedImg() {
  std::memset(CimgHeader, 0, sizeof CimgHeader);
  CimgHeaderSize = 0;
  TrackMapOffset = 0;
}
