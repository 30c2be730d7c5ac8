#include "formats/ddi_image.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "dosfile/flags.h"
#include "formats/boot_params.h"
#include "formats/progress_bar.h"

namespace kestra {

std::int32_t DdiHeaderSize = 0;

namespace {


// The text, without its terminating zero, as the bytes a file holds.
template <std::size_t N>
constexpr std::array<std::uint8_t, N - 1> TextBytes(const char (&text)[N]) {
  std::array<std::uint8_t, N - 1> bytes{};
  for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

// MSD form: a 1280-byte header that starts with this text (its last byte is a
// blank) and states the disk's tracks and sectors per cylinder.
constexpr auto kMsdMagic = TextBytes("MSD Image Version 1 ");
constexpr std::int32_t kMsdHeaderSize = 1280;
constexpr std::int32_t kMsdTrackCountOffset = 67;
constexpr std::int32_t kMsdCylinderSectorsOffset = 77;

// IM form: a header of one track that starts with these letters and names
// the disk type at byte 10.
constexpr auto kImMagic = TextBytes("IM");
constexpr std::int32_t kImDiskTypeOffset = 10;

struct DiskType {
  std::uint8_t highest_cylinder;
  std::uint8_t track_sectors;
};
// Disk types 1 to 4: 360 KB, 1.2 MB, 720 KB and 1.44 MB (two heads each).
constexpr std::array<DiskType, 4> kDiskTypes = {{{39, 9}, {79, 15}, {79, 9}, {79, 18}}};

// Reads exactly count bytes at offset. A short read succeeds as a service,
// but then the file is too short for what it claims to hold.
bool ReadAt(DosHandle handle, std::int32_t offset, void* buffer, std::uint32_t count) {
  std::int32_t position = offset;
  DosfSeek(handle, position, kSeekStart);
  if (!DosfOk()) return false;
  std::uint32_t got = count;
  DosfRead(handle, got, buffer);
  return DosfOk() && got == count;
}

bool ReadWord(DosHandle handle, std::int32_t offset, std::uint16_t& value) {
  std::array<std::uint8_t, 2> bytes{};
  if (!ReadAt(handle, offset, bytes.data(), bytes.size())) return false;
  value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// The boot parameters of the image inside; BootParams changes only when all
// 51 bytes were there.
bool ReadBootParams(DosHandle handle) {
  std::array<std::uint8_t, kBootParamBytes> bytes{};
  if (!ReadAt(handle, DdiHeaderSize + static_cast<std::int32_t>(kBootParamsOffset), bytes.data(), bytes.size())) {
    return false;
  }
  BootParams = ParseBootParams(bytes);
  return true;
}

bool ReadMsdHeader(DosHandle handle) {
  DdiHeaderSize = kMsdHeaderSize;
  if (!ReadBootParams(handle)) return false;
  // Both header values are divided by the head count; without heads there is
  // no geometry (and no disk such a boot sector could describe).
  const int heads = BootParams.HeadCount;
  if (heads == 0) return false;
  std::uint16_t track_count = 0;
  if (!ReadWord(handle, kMsdTrackCountOffset, track_count)) return false;
  // Kept in 8 bits like every header's geometry: only the low bits count.
  HighestCylinder = static_cast<std::uint8_t>(track_count / heads - 1);
  std::uint16_t cylinder_sectors = 0;
  if (!ReadWord(handle, kMsdCylinderSectorsOffset, cylinder_sectors)) return false;
  TrackSectors = static_cast<std::uint8_t>(cylinder_sectors / heads);
  return true;
}

bool ReadImHeader(DosHandle handle) {
  std::int32_t size = 0;
  DosfSeek(handle, size, kSeekEnd);
  if (!DosfOk() || size % static_cast<std::int32_t>(kSectorBytes) != 0) return false;
  std::array<std::uint8_t, kImMagic.size()> letters{};
  if (!ReadAt(handle, 0, letters.data(), letters.size()) || letters != kImMagic) return false;
  std::uint8_t disk_type = 0;
  if (!ReadAt(handle, kImDiskTypeOffset, &disk_type, 1)) return false;
  if (disk_type < 1 || disk_type > kDiskTypes.size()) return false;
  HighestCylinder = kDiskTypes[disk_type - 1].highest_cylinder;
  TrackSectors = kDiskTypes[disk_type - 1].track_sectors;
  DdiHeaderSize = static_cast<std::int32_t>(TrackSectors * kSectorBytes);
  return ReadBootParams(handle);
}

// The header's geometry must describe the disk of the boot sector.
bool GeometryAgrees() {
  if (BootParams.BytesPerSector != kSectorBytes) return false;
  // The converter divides by both; the product test alone would let a boot
  // sector without sectors per track, heads or total through.
  if (BootParams.SectorsPerTrack == 0 || BootParams.TotalSectors16 == 0) return false;
  if (TrackSectors != BootParams.SectorsPerTrack) return false;
  const std::uint64_t sectors =
      (std::uint64_t{HighestCylinder} + 1) * BootParams.HeadCount * BootParams.SectorsPerTrack;
  return sectors == BootParams.TotalSectors16;
}

// How the source's data lies and where each destination track goes.
struct Layout {
  std::int64_t header = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t total_sectors = 0;
  std::uint32_t track_bytes = 0;
};

// Offsets are worked out in 64 bits; one past the 32-bit seek is a failure,
// not a wrapped position.
bool SeekTo(DosHandle handle, std::int64_t offset) {
  if (offset < 0 || offset > std::numeric_limits<std::int32_t>::max()) return false;
  std::int32_t position = static_cast<std::int32_t>(offset);
  DosfSeek(handle, position, kSeekStart);
  return DosfOk();
}

bool ReadTrackPart(DosHandle source, std::int64_t offset, std::vector<std::uint8_t>& track,
                   std::uint32_t bytes, bool whole) {
  if (!SeekTo(source, offset)) return false;
  std::uint32_t count = bytes;
  DosfRead(source, count, track.data());
  // A file that shrank since its size was taken would leave the previous
  // track's bytes in the buffer; the zero-padded last track has zeros there.
  return DosfOk() && (!whole || count == bytes);
}

bool WriteTrack(DosHandle destination, std::int64_t index, const Layout& layout,
                const std::vector<std::uint8_t>& track) {
  if (!SeekTo(destination, index * layout.track_bytes)) return false;
  std::uint32_t count = layout.track_bytes;
  DosfWrite(destination, count, track.data());
  return DosfOk() && count == layout.track_bytes;
}

bool CopyDataTracks(DosHandle source, DosHandle destination, const Layout& layout,
                    std::int64_t full_tracks, std::vector<std::uint8_t>& track) {
  for (std::int64_t i = 1; i <= full_tracks; ++i) {
    const std::int64_t offset = layout.header + (i - 1) * layout.track_bytes;
    if (!ReadTrackPart(source, offset, track, layout.track_bytes, true)) return false;
    if (!WriteTrack(destination, i - 1, layout, track)) return false;
    ProgressBarShow(static_cast<double>(i * layout.sectors_per_track) / layout.total_sectors);
  }
  return true;
}

// The last data sectors, padded with zeros to a whole track; no progress step.
bool CopyPartialTrack(DosHandle source, DosHandle destination, const Layout& layout,
                      std::int64_t full_tracks, std::int64_t rest,
                      std::vector<std::uint8_t>& track) {
  std::fill(track.begin(), track.end(), std::uint8_t{0});
  if (rest <= 0) return true;
  // Positioned here too: with no whole track before it the source still
  // stands where the size was taken.
  const std::int64_t offset = layout.header + full_tracks * layout.track_bytes;
  const auto bytes = static_cast<std::uint32_t>(rest * kSectorBytes);
  if (!ReadTrackPart(source, offset, track, bytes, false)) return false;
  return WriteTrack(destination, full_tracks, layout, track);
}

bool WriteZeroTracks(DosHandle destination, const Layout& layout, std::int64_t first_index,
                     std::int64_t zero_tracks, std::vector<std::uint8_t>& track) {
  std::fill(track.begin(), track.end(), std::uint8_t{0});
  for (std::int64_t j = zero_tracks; j >= 1; --j) {
    if (!WriteTrack(destination, first_index + zero_tracks - j, layout, track)) return false;
    ProgressBarShow(1.0 -
                    static_cast<double>((j - 1) * layout.sectors_per_track) / layout.total_sectors);
  }
  return true;
}

}  // namespace

bool IsDdiImage(DosHandle handle) {
  if (!DosfOk()) return false;
  std::int32_t start = 0;
  DosfSeek(handle, start, kSeekStart);
  if (!DosfOk()) return false;
  // A failed or short read simply is no MSD text; the IM form is tried then.
  std::array<std::uint8_t, kMsdMagic.size()> magic{};
  std::uint32_t count = magic.size();
  DosfRead(handle, count, magic.data());
  const bool msd = DosfOk() && count == magic.size() && magic == kMsdMagic;
  if (!(msd ? ReadMsdHeader(handle) : ReadImHeader(handle))) return false;
  return GeometryAgrees();
}

bool DdiToImg(DosHandle source, DosHandle destination) {
  if (!DosfOk()) return false;
  Layout layout;
  layout.header = DdiHeaderSize;
  layout.sectors_per_track = BootParams.SectorsPerTrack;
  layout.total_sectors = BootParams.TotalSectors16;
  // Both are divisors below; the recogniser refuses such a boot sector.
  if (layout.sectors_per_track == 0 || layout.total_sectors == 0) return false;
  // 32 bits: tracks of 128 sectors or more do not fit in 16.
  layout.track_bytes = layout.sectors_per_track * kSectorBytes;

  std::int32_t size = 0;
  DosfSeek(source, size, kSeekEnd);
  if (!DosfOk()) return false;
  // A source shorter than its header (it shrank) simply holds no data.
  const std::int64_t data_bytes = std::int64_t{size} - layout.header;
  const std::int64_t data_sectors = data_bytes > 0 ? data_bytes / kSectorBytes : 0;
  const std::int64_t full_tracks = data_sectors / layout.sectors_per_track;
  const std::int64_t rest = data_sectors % layout.sectors_per_track;
  // Negative when the data outruns the boot sector's total: no zero track.
  const std::int64_t zero_tracks =
      (std::int64_t{layout.total_sectors} - data_sectors) / layout.sectors_per_track;

  std::vector<std::uint8_t> track(layout.track_bytes);
  ProgressBarOpen();
  // On failure the bar stays as drawn: the caller reports nothing over it.
  if (!CopyDataTracks(source, destination, layout, full_tracks, track)) return false;
  if (!CopyPartialTrack(source, destination, layout, full_tracks, rest, track)) return false;
  const std::int64_t first_zero = full_tracks + (rest > 0 ? 1 : 0);
  if (!WriteZeroTracks(destination, layout, first_zero, zero_tracks, track)) return false;
  ProgressBarClose();
  return true;
}

void ResetDdiImage() {
  DdiHeaderSize = 0;
}

}  // namespace kestra
