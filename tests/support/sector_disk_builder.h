// ImageDisk and TeleDisk files for tests, written track by track from a
// plain image with knobs for what real files hold (interleaved numbering,
// compressed and damaged records, comments, duplicate and left-out sectors),
// and libdsk's dsktrans, the independent writer and reader of these kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestra {

// The name of dsktrans when it is not on PATH; empty when it is.
std::string MissingDsktrans();

// Skips the current test when libdsk-utils is not installed.
#define SKIP_WITHOUT_DSKTRANS()                                                              \
  do {                                                                                       \
    const std::string missing_tool = MissingDsktrans();                                      \
    if (!missing_tool.empty()) GTEST_SKIP() << missing_tool << " (libdsk) is not installed"; \
  } while (false)

// dsktrans -itype in_type in -otype out_type out [-comment text]; its
// chatter goes nowhere. True when it succeeded. With stubborn it goes on
// past sectors it cannot read (and fills them with a byte of its own).
bool Dsktrans(const std::string& in, const std::string& in_type, const std::string& out,
              const std::string& out_type, const std::optional<std::string>& comment = {},
              bool stubborn = false);

// Cylinders, heads and sectors per track from a plain image's boot sector.
struct PlainGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectors = 0;
};
PlainGeometry GeometryOf(std::span<const std::uint8_t> plain);

// One sector of one track, in the order the track stores it.
struct BuiltSector {
  std::uint8_t number = 0;  // as numbered on the disk
  std::vector<std::uint8_t> data;
  std::uint8_t imd_record = 1;   // ImageDisk: 0 to 8
  std::uint8_t td_flags = 0;     // TeleDisk: 02h CRC error, 04h deleted, 10h, 20h no data
  std::uint8_t td_encoding = 0;  // TeleDisk: 0 raw, 1 pattern, 2 run-length
  std::uint8_t size_code = 2;    // 128 << size_code bytes
};

struct BuiltTrack {
  std::uint8_t cylinder = 0;
  std::uint8_t head = 0;
  std::vector<BuiltSector> sectors;
};

// The tracks of a plain image, sectors numbered from 1 in the order an
// interleave of that factor puts them (1: in order).
std::vector<BuiltTrack> TracksOf(std::span<const std::uint8_t> plain, int interleave = 1);

// TeleDisk's encodings as libdsk reads them: a sector of one repeated pair
// of bytes as a pattern (1), the others in turn raw (0) and run-length (2).
void ChooseTdEncodings(std::vector<BuiltTrack>& tracks);

struct ImdOptions {
  std::string comment;
  std::uint8_t mode = 5;  // 250 kbps MFM
  bool compress = true;   // a sector of one byte value as a record 2 (4, 6, 8)
  bool cylinder_map = false;
  bool head_map = false;
  bool size_table = false;  // size code FFh and a table of sizes
};

// An ImageDisk file: the header line, the comment, 1Ah, then the tracks.
std::vector<std::uint8_t> BuildImageDisk(const std::vector<BuiltTrack>& tracks,
                                         const ImdOptions& options = {});

struct TdOptions {
  bool advanced = false;  // "td", everything after the header by EncodeLzhuf
  std::uint8_t version = 21;
  std::optional<std::string> comment;  // lines end with a zero byte
  std::uint8_t sides = 2;
};

// A TeleDisk file; each sector's data encoded as its td_encoding says.
std::vector<std::uint8_t> BuildTeleDisk(const std::vector<BuiltTrack>& tracks,
                                        const TdOptions& options = {});

// TeleDisk's CRC-16 (polynomial A097h), written here apart from the reader's.
std::uint16_t TdCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// Sets the last byte of a CopyQM header so that its 133 bytes sum to 0.
void FixCopyQmSum(std::vector<std::uint8_t>& file);

}  // namespace kestra
