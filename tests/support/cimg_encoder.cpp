/*
 * Builds a compressed floppy image in memory from a plain one: a header with the geometry, a map
 * holding one byte per track, then a length-prefixed run-length record for each track the map
 * marks present. The geometry is settled first, because it fixes both the track size and the
 * number of tracks. Each track is then cut from the plain image, encoded and appended in map
 * order. No state is kept between calls, and the two file helpers at the end know nothing of the
 * format.
 */
#include "tests/support/cimg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <limits>

namespace kestra {

namespace {

constexpr std::size_t kSectorBytes = 512;
// Records begin where the map ends: at 16 + 168 = 184 in the long form, at 2 + 164 = 166 in the
// short one.
constexpr std::size_t kLongMapOffset = 16;
constexpr std::size_t kLongMapLength = 168;
constexpr std::size_t kShortMapOffset = 2;
constexpr std::size_t kShortMapLength = 164;
// A run item takes three bytes, so four equal bytes are the shortest run that saves space.
constexpr std::size_t kShortestRun = 4;
// The count of a run item is a single byte.
constexpr std::size_t kLongestRun = 255;

// A little-endian field of the boot sector; 0 when the image is too short.
std::uint32_t BootField(const std::vector<std::uint8_t>& plain, std::size_t at, std::size_t width) {
  if (at + width > plain.size()) return 0;
  std::uint32_t value = 0;
  // Goes from the highest byte down, so the bytes 40 0B give 0x0B40 = 2880.
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | plain[at + i];
  return value;
}

struct HeaderGeometry {
  std::uint8_t highest_cylinder = 0;
  std::uint8_t sectors_per_track = 0;
};

// For 2880 sectors, 18 per track and 2 heads, a cylinder has 36 sectors, which makes 80 cylinders
// and a highest one of 79. An option that is set wins over the boot sector.
HeaderGeometry Geometry(const std::vector<std::uint8_t>& plain, const CimgOptions& options) {
  const std::uint32_t sectors = options.sectors_per_track > 0
                                    ? static_cast<std::uint32_t>(options.sectors_per_track)
                                    : BootField(plain, 24, 2);
  std::uint32_t total = BootField(plain, 19, 2);
  if (total == 0) total = BootField(plain, 32, 4);
  const std::uint32_t per_cylinder = sectors * BootField(plain, 26, 2);
  // A boot sector without sectors or heads must not divide by zero. It counts as 0 cylinders,
  // which the lower bound below turns into highest cylinder 0.
  const std::uint32_t cylinders = per_cylinder > 0 ? total / per_cylinder : 0;
  const int highest = options.highest_cylinder >= 0
                          ? options.highest_cylinder
                          : std::max<int>(static_cast<int>(cylinders) - 1, 0);
  return {static_cast<std::uint8_t>(highest), static_cast<std::uint8_t>(sectors)};
}

// Track index of the plain image, zero-padded where the image ends early.
std::vector<std::uint8_t> PlainTrack(const std::vector<std::uint8_t>& plain, std::size_t index,
                                     std::size_t track_bytes) {
  std::vector<std::uint8_t> track(track_bytes, 0);
  const std::size_t start = index * track_bytes;
  // Without this test the subtraction would wrap for a track that starts past the end of the
  // image.
  if (start < plain.size()) {
    const std::size_t bytes = std::min(track_bytes, plain.size() - start);
    std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(start), bytes, track.begin());
  }
  return track;
}

// Bytes no real track of the image holds, so a reader that decodes a record
// beyond the highest cylinder shows it.
std::vector<std::uint8_t> PatternTrack(std::size_t index, std::size_t track_bytes) {
  std::vector<std::uint8_t> track(track_bytes);
  for (std::size_t i = 0; i < track_bytes; ++i) {
    // The value changes every 8 bytes, so the track still compresses. Track 160 starts with eight
    // bytes of 37, then eight of 48.
    track[i] = static_cast<std::uint8_t>(index * 37 + (i / 8) * 11 + 5);
  }
  return track;
}

void AppendRecord(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& body) {
  // A longer body would have its length cut to 16 bits, and a reader would then lose its place in
  // the records after it.
  if (body.size() > std::numeric_limits<std::uint16_t>::max()) {
    ADD_FAILURE() << "a track body of " << body.size() << " bytes does not fit a record";
    return;
  }
  // The length goes low byte first and leaves out its own two bytes: a body of 300 bytes starts
  // with 2C 01.
  file.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
  file.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  file.insert(file.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> Header(const HeaderGeometry& geometry, bool long_form) {
  if (!long_form) {
    // The map starts as zeros, meaning absent; EncodeCompressedImg marks the tracks it stores.
    std::vector<std::uint8_t> header(kShortMapOffset + kShortMapLength, 0);
    header[0] = geometry.highest_cylinder;
    header[1] = geometry.sectors_per_track;
    return header;
  }
  std::vector<std::uint8_t> header(kLongMapOffset + kLongMapLength, 0);
  header[0] = 0xFF;
  header[1] = 0x18;
  // Bytes 2 to 13 mean nothing to a reader; a pattern shows one that looks.
  for (std::size_t i = 2; i < 14; ++i) header[i] = static_cast<std::uint8_t>(0xC0 + i);
  header[14] = geometry.highest_cylinder;
  header[15] = geometry.sectors_per_track;
  return header;
}

}  // namespace

std::vector<std::uint8_t> EncodeTrackBody(std::span<const std::uint8_t> track) {
  // A value the track never uses has count 0 and so becomes the marker, in which case nothing
  // needs escaping.
  std::array<std::size_t, 256> uses{};
  for (const std::uint8_t byte : track) ++uses[byte];
  const auto least = std::min_element(uses.begin(), uses.end());
  return EncodeTrackBody(track, static_cast<std::uint8_t>(least - uses.begin()));
}

std::vector<std::uint8_t> EncodeTrackBody(std::span<const std::uint8_t> track,
                                          std::uint8_t marker) {
  // The marker comes first, since a decoder needs it to tell items from plain bytes.
  std::vector<std::uint8_t> body{marker};
  for (std::size_t i = 0; i < track.size();) {
    const std::uint8_t value = track[i];
    std::size_t run = 1;
    while (i + run < track.size() && track[i + run] == value) ++run;
    // Runs of the marker itself may come here too, as the item form is the same for them. A run of
    // 600 becomes pieces of 255, 255 and 90.
    if (run >= kShortestRun) {
      for (std::size_t left = run; left > 0;) {
        const std::size_t piece = std::min(left, kLongestRun);
        body.insert(body.end(), {marker, value, static_cast<std::uint8_t>(piece)});
        left -= piece;
      }
    } else {
      for (std::size_t k = 0; k < run; ++k) {
        // A lone marker byte would be read as the start of an item, so it is written as a run of
        // one.
        if (value == marker) {
          body.insert(body.end(), {marker, marker, 1});
        } else {
          body.push_back(value);
        }
      }
    }
    i += run;
  }
  return body;
}

std::vector<std::uint8_t> EncodeCompressedImg(const std::vector<std::uint8_t>& plain,
                                              const CimgOptions& options) {
  const HeaderGeometry geometry = Geometry(plain, options);
  std::vector<std::uint8_t> file = Header(geometry, options.long_form);
  const std::size_t map_offset = options.long_form ? kLongMapOffset : kShortMapOffset;
  const std::size_t map_length = options.long_form ? kLongMapLength : kShortMapLength;
  const std::size_t track_bytes = std::size_t{geometry.sectors_per_track} * kSectorBytes;
  // Two sides are taken whatever head count the boot sector gives: highest cylinder 79 makes 160
  // tracks.
  const std::size_t tracks = 2 * (std::size_t{geometry.highest_cylinder} + 1);
  const std::size_t extra = static_cast<std::size_t>(std::max(options.extra_tracks, 0));

  for (std::size_t index = 0; index < map_length && index < tracks + extra; ++index) {
    const std::vector<std::uint8_t> track =
        index < tracks ? PlainTrack(plain, index, track_bytes) : PatternTrack(index, track_bytes);
    const bool all_zero =
        std::all_of(track.begin(), track.end(), [](std::uint8_t b) { return b == 0; });
    // The map byte stays 0 and no record is written. Records carry no track number, so their order
    // must match that of the marked map bytes.
    if (index < tracks && options.omit_zero_tracks && all_zero) continue;
    file[map_offset + index] = 1;
    AppendRecord(file, EncodeTrackBody(track));
  }
  return file;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a failed last write shows in the result.
  out.close();
  return !out.fail();
}

}  // namespace kestra
