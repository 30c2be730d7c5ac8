#include "formats/ddi_image.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "disk/io_bytes.h"

namespace kestra {

namespace {

// The text, without its terminating zero, as the bytes a file holds.
template <std::size_t N>
constexpr std::array<std::uint8_t, N - 1> TextBytes(const char (&text)[N]) {
  std::array<std::uint8_t, N - 1> bytes{};
  for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

// MSD form: the header starts with this text (its last byte is a blank) and
// states the disk's tracks and sectors per cylinder.
constexpr auto kMsdMagic = TextBytes("MSD Image Version 1 ");
constexpr std::size_t kMsdTrackCountOffset = 67;
constexpr std::size_t kMsdCylinderSectorsOffset = 77;

// IM form: a header of one track that starts with these letters and names
// the disk type at byte 10.
constexpr auto kImMagic = TextBytes("IM");
constexpr std::size_t kImDiskTypeOffset = 10;

struct DiskType {
  std::uint8_t highest_cylinder;
  std::uint8_t track_sectors;
};
// Disk types 1 to 4: 360 KB, 1.2 MB, 720 KB and 1.44 MB (two heads each).
constexpr std::array<DiskType, 4> kDiskTypes = {{{39, 9}, {79, 15}, {79, 9}, {79, 18}}};

// A position of the file services is 32 bits: no image is larger.
constexpr std::uint64_t kLargestFile = std::numeric_limits<std::int32_t>::max();

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The boot parameters of the disk inside, when all 51 bytes are there.
std::optional<BootParamBlock> ReadBootParams(ByteSource& source, std::uint32_t header_size) {
  std::array<std::uint8_t, kBootParamBytes> bytes{};
  if (!ReadExactly(source, std::uint64_t{header_size} + kBootParamsOffset, bytes)) {
    return std::nullopt;
  }
  return ParseBootParams(bytes);
}

std::optional<DdiImage> ReadMsdImage(ByteSource& source,
                                     std::span<const std::uint8_t, kMsdHeaderSize> start) {
  const std::optional<BootParamBlock> boot = ReadBootParams(source, kMsdHeaderSize);
  if (!boot) return std::nullopt;
  const std::optional<DdiHeader> header = ParseMsdHeader(start, *boot);
  if (!header) return std::nullopt;
  return DdiImage{*header, *boot};
}

std::optional<DdiImage> ReadImImage(ByteSource& source, std::span<const std::uint8_t> start) {
  const Result<std::uint64_t> size = source.Size();
  if (!size || *size > kLargestFile || *size % kSectorBytes != 0) return std::nullopt;
  const std::optional<DdiHeader> header = ParseImHeader(start);
  if (!header) return std::nullopt;
  const std::optional<BootParamBlock> boot = ReadBootParams(source, header->size);
  if (!boot) return std::nullopt;
  return DdiImage{*header, *boot};
}

// How the source's data lies and where each destination track goes.
struct Layout {
  std::uint64_t header = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t total_sectors = 0;
  std::uint32_t track_bytes = 0;
};

// A short read of a whole track is a failure: a source that shrank since its
// size was taken would leave the previous track's bytes in the buffer. The
// partial last track may come back short; its buffer holds zeros there.
bool ReadTrackPart(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> part,
                   bool whole) {
  const Result<std::size_t> got = source.ReadAt(offset, part);
  return got && (!whole || *got == part.size());
}

bool WriteTrack(ByteSink& destination, std::int64_t index, const Layout& layout,
                std::span<const std::uint8_t> track) {
  const Result<std::size_t> written =
      destination.WriteAt(static_cast<std::uint64_t>(index) * layout.track_bytes, track);
  return written && *written == layout.track_bytes;
}

// The whole data tracks, kDdiChunkBytes at a time (one read and one write
// each), a step of progress for each track once its last byte is written.
// The pieces are counted in bytes, not tracks (see kWritePiece).
bool CopyDataTracks(ByteSource& source, ByteSink& destination, const Layout& layout,
                    std::int64_t full_tracks, Progress& progress) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(full_tracks) * layout.track_bytes;
  IoBytes chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kDdiChunkBytes, data_bytes)));
  std::int64_t stepped = 0;
  for (std::uint64_t at = 0; at < data_bytes; at += chunk.size()) {
    const std::span<std::uint8_t> part = std::span(chunk).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), data_bytes - at)));
    if (!ReadTrackPart(source, layout.header + at, part, true)) return false;
    const Result<std::size_t> written = destination.WriteAt(at, part);
    if (!written || *written != part.size()) return false;
    const auto whole = static_cast<std::int64_t>((at + part.size()) / layout.track_bytes);
    while (stepped < whole) {
      ++stepped;
      progress.Step(static_cast<double>(stepped * layout.sectors_per_track) / layout.total_sectors);
    }
  }
  return true;
}

// The last data bytes, padded with zeros to a whole track; no progress step.
bool CopyPartialTrack(ByteSource& source, ByteSink& destination, const Layout& layout,
                      std::int64_t full_tracks, std::int64_t rest_bytes,
                      std::vector<std::uint8_t>& track) {
  std::fill(track.begin(), track.end(), std::uint8_t{0});
  if (rest_bytes <= 0) return true;
  const std::uint64_t offset =
      layout.header + static_cast<std::uint64_t>(full_tracks) * layout.track_bytes;
  const auto bytes = static_cast<std::size_t>(rest_bytes);
  if (!ReadTrackPart(source, offset, std::span(track).first(bytes), false)) return false;
  return WriteTrack(destination, full_tracks, layout, track);
}

bool WriteZeroTracks(ByteSink& destination, const Layout& layout, std::int64_t first_index,
                     std::int64_t zero_tracks, std::vector<std::uint8_t>& track,
                     Progress& progress) {
  std::fill(track.begin(), track.end(), std::uint8_t{0});
  for (std::int64_t j = zero_tracks; j >= 1; --j) {
    if (!WriteTrack(destination, first_index + zero_tracks - j, layout, track)) return false;
    progress.Step(1.0 -
                  static_cast<double>((j - 1) * layout.sectors_per_track) / layout.total_sectors);
  }
  return true;
}

}  // namespace

bool IsMsdHeader(std::span<const std::uint8_t> start) {
  return start.size() >= kMsdMagic.size() &&
         std::equal(kMsdMagic.begin(), kMsdMagic.end(), start.begin());
}

std::optional<DdiHeader> ParseMsdHeader(std::span<const std::uint8_t, kMsdHeaderSize> header,
                                        const BootParamBlock& boot) {
  // Both header values are divided by the head count; without heads there is
  // no geometry (and no disk such a boot sector could describe).
  const int heads = boot.HeadCount;
  if (heads == 0) return std::nullopt;
  DdiHeader found;
  found.size = kMsdHeaderSize;
  // Kept in 8 bits like every header's geometry: only the low bits count.
  found.highest_cylinder =
      static_cast<std::uint8_t>(Word(header, kMsdTrackCountOffset) / heads - 1);
  found.track_sectors = static_cast<std::uint8_t>(Word(header, kMsdCylinderSectorsOffset) / heads);
  return found;
}

std::optional<DdiHeader> ParseImHeader(std::span<const std::uint8_t> start) {
  if (start.size() <= kImDiskTypeOffset) return std::nullopt;
  if (!std::equal(kImMagic.begin(), kImMagic.end(), start.begin())) return std::nullopt;
  const std::uint8_t disk_type = start[kImDiskTypeOffset];
  if (disk_type < 1 || disk_type > kDiskTypes.size()) return std::nullopt;
  const DiskType& type = kDiskTypes[disk_type - 1];
  return DdiHeader{type.track_sectors * kSectorBytes, type.highest_cylinder, type.track_sectors};
}

bool GeometryAgrees(const DdiHeader& header, const BootParamBlock& boot) {
  if (boot.BytesPerSector != kSectorBytes) return false;
  // The converter divides by both; the product test alone would let a boot
  // sector without sectors per track, heads or total through.
  if (boot.SectorsPerTrack == 0 || boot.TotalSectors16 == 0) return false;
  if (header.track_sectors != boot.SectorsPerTrack) return false;
  const std::uint64_t sectors =
      (std::uint64_t{header.highest_cylinder} + 1) * boot.HeadCount * boot.SectorsPerTrack;
  return sectors == boot.TotalSectors16;
}

std::optional<DdiImage> IsDdiImage(ByteSource& source) {
  std::array<std::uint8_t, kMsdHeaderSize> start{};
  // A failed read simply is no MSD text; the IM form is tried then.
  const Result<std::size_t> got = source.ReadAt(0, start);
  const std::span<const std::uint8_t> read = std::span(start).first(got ? *got : 0);
  const std::optional<DdiImage> image =
      IsMsdHeader(read) ? ReadMsdImage(source, start) : ReadImImage(source, read);
  if (!image || !GeometryAgrees(image->header, image->boot)) return std::nullopt;
  // A geometry past the largest floppy is no floppy's.
  if (std::uint64_t{image->boot.TotalSectors16} * kSectorBytes > kLargestFloppyBytes) {
    return std::nullopt;
  }
  return image;
}

std::optional<std::uint64_t> DdiReadableBytes(const DdiImage& image, std::uint64_t file_bytes) {
  if (file_bytes <= image.header.size) return std::nullopt;
  const std::uint64_t data_bytes = file_bytes - image.header.size;
  if (data_bytes % kSectorBytes == 0) return std::nullopt;
  // Past the disk's last sector nothing is read anyway.
  if (data_bytes / kSectorBytes >= image.boot.TotalSectors16) return std::nullopt;
  return data_bytes;
}

bool DdiToImg(const DdiImage& image, ByteSource& source, ByteSink& destination,
              Progress& progress) {
  Layout layout;
  layout.header = image.header.size;
  layout.sectors_per_track = image.boot.SectorsPerTrack;
  layout.total_sectors = image.boot.TotalSectors16;
  // Both are divisors below; the check refuses such a boot sector.
  if (layout.sectors_per_track == 0 || layout.total_sectors == 0) return false;
  // 32 bits: tracks of 128 sectors or more do not fit in 16.
  layout.track_bytes = layout.sectors_per_track * kSectorBytes;

  const Result<std::uint64_t> size = source.Size();
  if (!size || *size > kLargestFile) return false;
  // A source shorter than its header (it shrank) simply holds no data.
  const std::int64_t data_bytes =
      static_cast<std::int64_t>(*size) - static_cast<std::int64_t>(layout.header);
  std::int64_t data_sectors = data_bytes > 0 ? data_bytes / kSectorBytes : 0;
  const std::int64_t full_tracks = data_sectors / layout.sectors_per_track;
  std::int64_t rest_bytes = (data_sectors % layout.sectors_per_track) * kSectorBytes;
  // Data that ends inside a sector of the disk: its bytes are kept, the
  // sector counts as there (the rest of it is missing, see DdiReadableBytes).
  if (DdiReadableBytes(image, static_cast<std::uint64_t>(*size))) {
    rest_bytes = data_bytes - full_tracks * std::int64_t{layout.track_bytes};
    ++data_sectors;
  }
  // Negative when the data outruns the boot sector's total: no zero track.
  const std::int64_t zero_tracks =
      (std::int64_t{layout.total_sectors} - data_sectors) / layout.sectors_per_track;

  std::vector<std::uint8_t> track(layout.track_bytes);
  progress.Started();
  if (!CopyDataTracks(source, destination, layout, full_tracks, progress)) return false;
  if (!CopyPartialTrack(source, destination, layout, full_tracks, rest_bytes, track)) return false;
  const std::int64_t first_zero = full_tracks + (rest_bytes > 0 ? 1 : 0);
  return WriteZeroTracks(destination, layout, first_zero, zero_tracks, track, progress);
}

}  // namespace kestra
