/*
 * Puts sector copies, given in any order and possibly repeated, together as a plain floppy image.
 * The highest cylinder, head and sector among the copies fix the geometry, one copy is chosen for
 * each place on the disk, and the caller's decoder writes its data there. Flaws in single sectors
 * do not refuse the image: they are recorded in its damaged list. WriteSectorImage writes the
 * result out, and DamagedSectorSource uses such a list to end a read where a damaged sector
 * begins.
 */
#include "formats/sector_image.h"

#include <algorithm>
#include <array>

#include "disk/boot_params.h"

namespace kestra {

namespace {

// Cylinders, heads and sectors per track of every floppy the plain image
// check and the FAT reader take.
constexpr std::array<FloppyGeometry, 9> kFloppyGeometries = {{
    {40, 1, 8},   // 160 KB
    {40, 1, 9},   // 180 KB
    {40, 2, 8},   // 320 KB
    {40, 2, 9},   // 360 KB
    {80, 2, 9},   // 720 KB
    {80, 2, 15},  // 1.2 MB
    {80, 2, 18},  // 1.44 MB
    {80, 2, 21},  // 1.68 MB, the distribution format
    {80, 2, 36},  // 2.88 MB
}};

// A copy whose data can be taken as it is.
bool IsSound(const SectorCopy& copy) {
  // A deleted mark does not count against a copy; only missing data or a CRC error does.
  return copy.has_data && (copy.faults & kSectorCrcError) == 0;
}

std::string Plural(std::uint32_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Finds the smallest geometry that holds all the copies, and sets geometry only when it returns
// nothing. One copy of another size or numbered 0 refuses the whole disk.
std::optional<std::string> GeometryRefusal(std::span<const SectorCopy> copies,
                                           FloppyGeometry& geometry) {
  if (copies.empty()) return "no sectors";
  std::uint32_t cylinders = 0;
  std::uint32_t heads = 0;
  std::uint32_t sectors = 0;
  for (const SectorCopy& copy : copies) {
    if (copy.bytes != kSectorBytes) return "sectors of " + std::to_string(copy.bytes) + " bytes";
    if (copy.sector == 0) return "a sector numbered 0";
    // Cylinders and heads count from 0 but sectors from 1, so only the first two need the + 1:
    // cylinder 79, head 1, sector 18 gives 80, 2 and 18.
    cylinders = std::max<std::uint32_t>(cylinders, copy.cylinder + 1u);
    heads = std::max<std::uint32_t>(heads, copy.head + 1u);
    sectors = std::max<std::uint32_t>(sectors, copy.sector);
  }
  // Clamped before narrowing, as 256 heads would otherwise become 0 in the message; the test below
  // looks at the unclamped counts.
  const FloppyGeometry found{static_cast<std::uint16_t>(std::min<std::uint32_t>(cylinders, 0xFFFF)),
                             static_cast<std::uint8_t>(std::min<std::uint32_t>(heads, 0xFF)),
                             static_cast<std::uint8_t>(sectors)};
  if (cylinders > 0xFFFF || heads > 0xFF || !IsFloppyGeometry(found)) {
    return "tracks do not make a FAT12 floppy (" + DescribeGeometry(found) + ")";
  }
  geometry = found;
  return std::nullopt;
}

}  // namespace

// Only an exact match counts: a disk with one extra cylinder, 81 instead of 80, is not taken.
bool IsFloppyGeometry(const FloppyGeometry& geometry) {
  return std::find(kFloppyGeometries.begin(), kFloppyGeometries.end(), geometry) !=
         kFloppyGeometries.end();
}

std::string DescribeGeometry(const FloppyGeometry& geometry) {
  return Plural(geometry.cylinders, "cylinder") + ", " + Plural(geometry.heads, "head") + ", " +
         Plural(geometry.sectors_per_track, "sector") + " a track";
}

DiskReading AssembleSectorImage(std::span<const SectorCopy> copies, const SectorDecoder& decode) {
  FloppyGeometry geometry;
  if (const std::optional<std::string> refusal = GeometryRefusal(copies, geometry)) {
    return DiskReading::Refused(*refusal);
  }
  const std::uint32_t per_track = geometry.sectors_per_track;
  // With 2 heads and 18 sectors a track, cylinder 1, head 0, sector 1 goes to (1 * 2 + 0) * 18 + 1
  // - 1 = 36. The result stays within chosen because the geometry was made from these same copies
  // and sector 0 was refused.
  auto slot_of = [&](const SectorCopy& copy) {
    return (std::size_t{copy.cylinder} * geometry.heads + copy.head) * per_track + copy.sector - 1;
  };

  // The chosen copy of each sector: the first sound one, else the first.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> chosen(geometry.Sectors(), kNone);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::size_t& best = chosen[slot_of(copies[i])];
    // Once a sound copy is chosen nothing replaces it; an unsound one gives way only to a sound
    // one.
    if (best == kNone || (!IsSound(copies[best]) && IsSound(copies[i]))) best = i;
  }

  SectorImage image;
  image.geometry = geometry;
  // Each sector is decoded or set to zeros in its place.
  image.bytes.resize(std::size_t{geometry.Sectors()} * kSectorBytes);
  for (std::size_t slot = 0; slot < chosen.size(); ++slot) {
    const std::span<std::uint8_t> out =
        std::span(image.bytes).subspan(slot * kSectorBytes, kSectorBytes);
    std::uint8_t faults = 0;
    bool decoded = false;
    if (chosen[slot] == kNone) {
      faults = kSectorMissing;
    } else {
      const SectorCopy& copy = copies[chosen[slot]];
      faults = copy.faults;
      // Such a sector is counted and left as zeros without asking the decoder. That alone is no
      // damage, but faults the copy already carries still put it on the list.
      if (copy.unallocated) {
        ++image.unallocated_sectors;
      } else if (!copy.has_data) {
        faults |= kSectorMissing;
      } else if (decode(copy, out)) {
        // This includes a copy with a CRC error: its bytes are kept, and the sector is listed as
        // damaged all the same.
        decoded = true;
      } else {
        faults |= kSectorBadData;
      }
    }
    // Also wipes what a decoder may have written before it failed.
    if (!decoded) std::fill(out.begin(), out.end(), std::uint8_t{0});
    // Any flag is enough, so a sector that is merely marked deleted is listed too, with its data
    // in place.
    if (faults != 0) {
      // The reverse of slot_of: slot 36 at 18 sectors a track is track 2, which with 2 heads is
      // cylinder 1, head 0, and the sector is 36 % 18 + 1 = 1.
      const std::size_t track = slot / per_track;
      image.damaged.push_back({static_cast<std::uint16_t>(track / geometry.heads),
                               static_cast<std::uint8_t>(track % geometry.heads),
                               static_cast<std::uint8_t>(slot % per_track + 1), faults});
    }
  }
  return {std::move(image), {}};
}

bool WriteSectorImage(const SectorImage& image, ByteSink& destination, Progress& progress) {
  const FloppyGeometry& geometry = image.geometry;
  const std::size_t track_bytes = std::size_t{geometry.sectors_per_track} * kSectorBytes;
  const std::uint32_t tracks = geometry.Tracks();
  // An image whose bytes do not match its geometry is turned down before progress starts or
  // anything is written. The match also makes the last step exactly 1.
  if (tracks == 0 || image.bytes.size() != track_bytes * tracks) return false;
  progress.Started();
  std::uint32_t stepped = 0;
  for (std::size_t at = 0; at < image.bytes.size(); at += kWritePiece) {
    const std::span<const std::uint8_t> piece =
        std::span(image.bytes).subspan(at, std::min(kWritePiece, image.bytes.size() - at));
    const Result<std::size_t> written = destination.WriteAt(at, piece);
    if (!written || *written != piece.size()) return false;
    // Pieces need not end where tracks do. With tracks of 9216 bytes, 32768 bytes written make 3
    // whole tracks; the loop below catches up on those not yet stepped, which may be several or
    // none.
    const auto whole = static_cast<std::uint32_t>((at + piece.size()) / track_bytes);
    while (stepped < whole) {
      ++stepped;
      progress.Step(static_cast<double>(stepped) / tracks);
    }
  }
  return true;
}

Result<IoBytes> ReadWholeSource(ByteSource& source) {
  const Result<std::uint64_t> size = source.Size();
  if (!size) return size.failure();
  // The limit is tested before the buffer is allocated; EFBIG is the code UnreadableReason tells
  // apart from other failures.
  if (*size > kLargestSectorFile) return Failure{EFBIG};
  IoBytes bytes(static_cast<std::size_t>(*size));
  if (const Status read = ReadExactly(source, 0, bytes); !read) return read.failure();
  return bytes;
}

std::string UnreadableReason(int error) {
  return error == EFBIG ? "larger than any floppy image" : "the file cannot be read";
}

// Turns each place into a sector number counted from the start of the disk, by the same sum as
// slot_of.
DamagedSectorSource::DamagedSectorSource(ByteSource& plain, const FloppyGeometry& geometry,
                                         std::span<const DamagedSector> damaged)
    : plain_(plain) {
  for (const DamagedSector& sector : damaged) {
    // Sectors count from 1, and a 0 would wrap around in the subtraction below.
    if (sector.sector == 0) continue;
    damaged_.push_back((std::uint64_t{sector.cylinder} * geometry.heads + sector.head) *
                           geometry.sectors_per_track +
                       (sector.sector - 1u));
  }
  // ReadAt searches this list with lower_bound, which needs it in order.
  std::sort(damaged_.begin(), damaged_.end());
}

Result<std::size_t> DamagedSectorSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Without bytes to read, the - 1 below would wrap around at offset 0.
  if (!out.empty()) {
    constexpr std::uint64_t kSector = 512;
    const std::uint64_t first = offset / kSector;
    // The last sector touched, itself included: 2048 bytes from offset 1024 cover sectors 2 to 5.
    const std::uint64_t last = (offset + out.size() - 1) / kSector;
    // The lowest damaged sector at or after the read's first one; damage further on cannot matter
    // to this read.
    const auto hit = std::lower_bound(damaged_.begin(), damaged_.end(), first);
    // The read ends where the damage begins, as a cut image's does: the
    // reader keeps what came before it and calls the rest damaged.
    if (hit != damaged_.end() && *hit <= last) {
      const std::uint64_t whole = *hit * kSector - offset;
      if (whole == 0) return std::size_t{0};
      return plain_.ReadAt(offset, out.first(static_cast<std::size_t>(whole)));
    }
  }
  return plain_.ReadAt(offset, out);
}

}  // namespace kestra
