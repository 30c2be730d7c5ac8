// A small compressed IMG encoder for tests: turns a plain image into the
// track-by-track format kestra decompresses, with knobs for the variants a
// reader must cope with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct CimgOptions {
  bool long_form = true;  // FF 18 header of 184 bytes; otherwise 166 bytes
  // Geometry written into the header; 0 takes it from the boot sector
  // (cylinders - 1 and sectors per track of a two-sided disk).
  int highest_cylinder = -1;  // -1: from the boot sector
  int sectors_per_track = 0;
  bool omit_zero_tracks = true;  // all-zero tracks as absent (map byte 0)
  // Stored records for map entries beyond HighestCylinder (filled with
  // pattern bytes); the reader must skip them.
  int extra_tracks = 0;
};

// One record body: the marker is the byte least used by the track (so runs
// and escaped markers both occur on real data); runs of 4 or more identical
// bytes, and every marker byte, become M V N items.
std::vector<std::uint8_t> EncodeTrackBody(std::span<const std::uint8_t> track);
// The same with a chosen marker.
std::vector<std::uint8_t> EncodeTrackBody(std::span<const std::uint8_t> track,
                                          std::uint8_t marker);

// The whole compressed file for a plain image.
std::vector<std::uint8_t> EncodeCompressedImg(const std::vector<std::uint8_t>& plain,
                                              const CimgOptions& options = {});

// Whole files in and out.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);
