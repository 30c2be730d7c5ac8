// The compressed IMG: a two-sided floppy stored track by track. A header
// (184 bytes in the long form that starts FF 18, 166 bytes otherwise) holds
// the geometry and a map of the stored tracks; each stored track follows as a
// record: a 16-bit little-endian body length, then the body, packed with one
// run marker chosen per record (M V N = N copies of V; M itself is M M 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disk/byte_source.h"
#include "disk/io_bytes.h"
#include "disk/progress.h"

namespace kestra {

inline constexpr std::size_t kCimgLongHeaderSize = 184;
inline constexpr std::size_t kCimgShortHeaderSize = 166;

// What a header says, in either form.
struct CimgHeader {
  std::size_t size = 0;  // 184 or 166: where the first record starts
  std::uint8_t highest_cylinder = 0;
  std::uint8_t track_sectors = 0;
  // One entry per track (2 x cylinder + head) from header byte 16 or 2 to
  // the end of the header: 1 when the track is stored, 0 when absent.
  std::vector<std::uint8_t> track_map;

  friend bool operator==(const CimgHeader&, const CimgHeader&) = default;
};

// The header from the first bytes of a file (all of it, or its first 184
// bytes); bytes past the end of a shorter file count as zeros. The first two
// bytes decide the form. Checks nothing.
CimgHeader ParseCimgHeader(std::span<const std::uint8_t> start);

// The number of records the map says follow the header; nothing when a map
// byte is neither 0 nor 1.
std::optional<std::size_t> StoredTrackCount(const CimgHeader& header);

// A file the check accepted, with what the conversion needs.
struct CimgImage {
  CimgHeader header;
  // The whole file as the check read it, when it is small enough to be kept
  // (every compressed floppy is): the conversion then reads nothing again.
  std::optional<IoBytes> file;
};

// The image when source is a compressed IMG: the whole header is there,
// every map byte is 0 or 1, the geometry is one a track buffer can hold (1
// to 127 sectors per track) and gives no more than kLargestFloppyBytes
// (two heads), and the records of the stored tracks end
// exactly at the end of the source. A highest cylinder beyond the map is not
// refused (the converter writes those tracks as zeros). Nothing for any
// other file, or one that cannot be read.
std::optional<CimgImage> IsCompressedImg(ByteSource& source);

// Writes the plain image of image into destination from offset 0: cylinders
// 0 to the highest, head 0 then 1, one track each; tracks the map leaves out
// are zeros, and so is the rest of a stored track whose body decodes to less
// than a track. The records come from the bytes the check kept, otherwise
// from source (a record cut off there decodes what is left). A step of
// progress for every track. Failed reads on the way do not stop it (the
// plain-image check on the output decides); a failed or short write does.
// False for that, and for a geometry no accepted image has.
bool DecompressImg(const CimgImage& image, ByteSource& source, ByteSink& destination,
                   Progress& progress);

// Decodes one record body into track, which it fills from the start; the
// bytes after the decoded ones are left as they are. Never writes past the
// track nor reads past the body: a run cut off by the end of the body is
// dropped, output beyond the track is discarded. Returns the bytes decoded
// into the track.
std::size_t DecodeTrackBody(std::span<const std::uint8_t> body, std::span<std::uint8_t> track);

}  // namespace kestra
