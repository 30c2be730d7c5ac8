// What the sector-level image kinds (ImageDisk, TeleDisk, CopyQM) become: a
// plain image in memory, its geometry, and the sectors a plain image cannot
// vouch for. Each reader gathers the copies of sectors its file stores; the
// assembly here puts them in cylinder, head, sector order, picks one copy of
// each sector, and refuses a disk that is no FAT12 floppy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "disk/byte_source.h"
#include "disk/io_bytes.h"
#include "disk/progress.h"

namespace kestra {

// More stored sector copies than this (two of each sector of the largest
// image) is no floppy: the readers refuse the file before they keep more.
inline constexpr std::size_t kMostSectorCopies = std::size_t{2} * 6048;

// The largest image the sector readers make, and so what their decoders may
// produce before they give up: 6048 sectors of 512 bytes, more than any
// floppy they take (2.88 MB is 5760).
inline constexpr std::size_t kLargestSectorImage = 3096576;

// A file larger than this is no floppy image of these kinds: a 2.88 MB disk
// stored sector by sector with every header is well below it.
inline constexpr std::uint64_t kLargestSectorFile = std::uint64_t{8} << 20;

struct FloppyGeometry {
  std::uint16_t cylinders = 0;
  std::uint8_t heads = 0;
  std::uint8_t sectors_per_track = 0;

  std::uint32_t Tracks() const { return std::uint32_t{cylinders} * heads; }
  std::uint32_t Sectors() const { return Tracks() * sectors_per_track; }
  friend bool operator==(const FloppyGeometry&, const FloppyGeometry&) = default;
};

// True for the geometries of the FAT12 floppies kestra reads: 160, 180, 320
// and 360 KB (40 cylinders), 720 KB, 1.2 MB, 1.44 MB, the 1.68 MB
// distribution format and 2.88 MB (80 cylinders).
bool IsFloppyGeometry(const FloppyGeometry& geometry);

// Why a sector is damaged; a sector may be more than one.
enum SectorFault : std::uint8_t {
  kSectorMissing = 1,   // not in the image, or stored without its data
  kSectorCrcError = 2,  // read with a CRC error
  kSectorDeleted = 4,   // marked deleted data
  kSectorBadData = 8,   // its stored data does not decode to a sector
};

struct DamagedSector {
  std::uint16_t cylinder = 0;
  std::uint8_t head = 0;
  std::uint8_t sector = 0;  // as numbered on the disk, from 1
  std::uint8_t faults = 0;  // SectorFault bits

  friend bool operator==(const DamagedSector&, const DamagedSector&) = default;
};

struct SectorImage {
  FloppyGeometry geometry;
  // The plain image: cylinder by cylinder, head 0 then 1, sectors from 1;
  // zeros where no data is stored.
  IoBytes bytes;
  // In the order of the plain image.
  std::vector<DamagedSector> damaged;
  // Sectors the imaging program left out as unused by the file system (not
  // damaged: no file reaches them), zeros in the plain image.
  std::size_t unallocated_sectors = 0;
  // The comment the file carries, as its bytes.
  std::string comment;
};

// What a reader made of a file of its kind: the image, or why it refused it
// ("sectors of 256 bytes"), as a user reads it.
struct DiskReading {
  std::optional<SectorImage> image;
  std::string refusal;

  static DiskReading Refused(std::string reason) { return {std::nullopt, std::move(reason)}; }
};

// One stored copy of a sector, as a reader found it in its file.
struct SectorCopy {
  std::uint16_t cylinder = 0;  // of the track that holds it
  std::uint8_t head = 0;
  std::uint8_t sector = 0;   // its number on the disk
  std::uint32_t bytes = 0;   // its size
  std::uint8_t faults = 0;   // kSectorCrcError, kSectorDeleted as the file marks it
  bool has_data = false;     // false: stored without data
  bool unallocated = false;  // left out as unused (no data, not damaged)
  // The reader's own handle to the stored data, for decode.
  std::uint32_t data = 0;
};

// Fills all of out (one sector) from a copy's stored data; false when that
// data does not make exactly one sector.
using SectorDecoder = std::function<bool(const SectorCopy& copy, std::span<std::uint8_t> out)>;

// The plain image from the copies a reader found. Refused when a sector is
// not 512 bytes or the tracks make no FAT12 floppy (IsFloppyGeometry):
// cylinders and heads are the highest the tracks use plus one, the sectors
// per track the highest sector number. Of two copies of one sector the
// first with data and without a CRC error wins, else the first. A sector
// without a copy, or whose copy has no data, is missing.
DiskReading AssembleSectorImage(std::span<const SectorCopy> copies, const SectorDecoder& decode);

// Writes image's plain bytes into destination from offset 0, kWritePiece a
// write, and a step of progress for every track once the piece that holds
// its end is written. False at the first failed or short write.
bool WriteSectorImage(const SectorImage& image, ByteSink& destination, Progress& progress);

// The whole source in memory: EFBIG when it is larger than
// kLargestSectorFile, the read's failure when it cannot be read.
Result<IoBytes> ReadWholeSource(ByteSource& source);

// The refusal for a source ReadWholeSource could not give.
std::string UnreadableReason(int error);

// The plain image a converted file became, read so that a read ends where a
// damaged sector begins, as one of a cut image ends where the file does:
// the FAT reader then reports the file or directory that reaches it as
// damaged.
class DamagedSectorSource final : public ByteSource {
 public:
  DamagedSectorSource(ByteSource& plain, const FloppyGeometry& geometry,
                      std::span<const DamagedSector> damaged);

  Result<std::uint64_t> Size() override { return plain_.Size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  ByteSource& plain_;
  std::vector<std::uint64_t> damaged_;  // sector numbers from 0, in order
};

// Text for a user: "sectors of 256 bytes", "40 cylinders, 2 heads, 18 sectors".
std::string DescribeGeometry(const FloppyGeometry& geometry);

}  // namespace kestra
