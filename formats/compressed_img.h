// The compressed IMG: a two-sided floppy stored track by track. A header
// (184 bytes in the long form that starts FF 18, 166 bytes otherwise) holds
// the geometry and a map of the stored tracks; each stored track follows as a
// record: a 16-bit little-endian body length, then the body, packed with one
// run marker chosen per record (M V N = N copies of V; M itself is M M 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dosfile/file_handles.h"

namespace kestra {

inline constexpr std::size_t kCimgLongHeaderSize = 184;
inline constexpr std::size_t kCimgShortHeaderSize = 166;

// What the recogniser found in the file it examined last; the converter
// works from these. (HighestCylinder and TrackSectors live with BootParams.)
extern std::uint8_t CimgHeader[kCimgLongHeaderSize];
extern std::uint16_t CimgHeaderSize;  // 184 or 166: where the first record starts
extern std::uint16_t TrackMapOffset;  // 16 or 2: where the track map starts

// True when the open file is a compressed IMG: every map byte is 0 or 1, the
// geometry is one a track buffer can hold (1 to 127 sectors per track), and
// the records of the stored tracks end exactly at the end of the file. Sets
// the globals above from the header before its checks. A highest cylinder
// beyond the map is not refused here (the converter writes those tracks as
// zeros). False at once when DosfOk() is false. Prints nothing.
bool IsCompressedImg(DosHandle handle);

// Writes the plain image of the file IsCompressedImg has just accepted into
// destination: cylinders 0..HighestCylinder, head 0 then 1, one track each;
// tracks the map leaves out are zeros, and so is the rest of a stored track
// whose body decodes to less than a track. Shows the progress bar on the cursor's
// row and removes it at the end. False only when DosfOk() is false on entry;
// failed reads and writes on the way do not stop it (the plain-image check on
// the output decides).
bool DecompressImg(DosHandle source, DosHandle destination);

// Decodes one record body into track, which it fills from the start; the
// bytes after the decoded ones are left as they are. Never writes past the
// track nor reads past the body: a run cut off by the end of the body is
// dropped, output beyond the track is discarded. Returns the bytes decoded
// into the track.
std::size_t DecodeTrackBody(std::span<const std::uint8_t> body, std::span<std::uint8_t> track);

// The globals above back to zero (HighestCylinder and TrackSectors go with
// ResetBootParams).
void ResetCompressedImg();

}  // namespace kestra
