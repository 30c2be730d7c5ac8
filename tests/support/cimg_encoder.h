// A small compressed IMG encoder for tests: turns a plain image into the
// track-by-track format kestra decompresses, with knobs for the variants a
// reader must cope with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestra {

struct CimgOptions {
  bool long_form = true;  // FF 18 header of 184 bytes; otherwise 166 bytes
  // Geometry written into the header (taken as 8 bits); by default from the
  // boot sector: sectors per track (offset 24), and total sectors (19, or 32
  // when 0) / (sectors per track x heads (26)) - 1. The plain image is cut or
  // zero-padded to the tracks the header names; tracks beyond the map are
  // not stored.
  int highest_cylinder = -1;     // -1: from the boot sector
  int sectors_per_track = 0;     // 0: from the boot sector
  bool omit_zero_tracks = true;  // all-zero tracks as absent (map byte 0)
  // Stored records for map entries beyond HighestCylinder (filled with
  // pattern bytes, as far as the map reaches); the reader must skip them.
  int extra_tracks = 0;
};

// One record body: the marker is the byte least used by the track (so runs
// and escaped markers both occur on real data; the lowest such byte on a
// tie); runs of 4 or more identical bytes become M V N items of at most 255,
// and every other byte equal to the marker M M 1. With the least-used marker
// a body of up to 127 sectors always fits the record's 16-bit length.
std::vector<std::uint8_t> EncodeTrackBody(std::span<const std::uint8_t> track);
// The same with a chosen marker.
std::vector<std::uint8_t> EncodeTrackBody(std::span<const std::uint8_t> track, std::uint8_t marker);

// The whole compressed file for a plain image.
std::vector<std::uint8_t> EncodeCompressedImg(const std::vector<std::uint8_t>& plain,
                                              const CimgOptions& options = {});

// Whole files in and out; an unreadable file reads as empty.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace kestra
