// What a 7z archive's coders would need in memory, read from its headers
// before libarchive unpacks anything: LZMA and LZMA2 allocate their whole
// dictionary, and PPMd its model, at the size the archive states, however
// little data follows. libarchive has no bound of its own for these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestra {

// The 7z header's coders, as far as they can be seen without unpacking.
struct SevenZipHeaderScan {
  std::uint64_t largest_dictionary = 0;  // over every coder found
  // An encoded (packed) header: where its bytes lie after the 32-byte start
  // header, the size they unpack to, and the one coder that packed them.
  bool encoded = false;
  std::uint64_t packed_offset = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t unpacked_size = 0;
  std::vector<std::uint8_t> coder_id;
  std::vector<std::uint8_t> coder_properties;
};

// Reads a header (plain, or the record of an encoded one). Nothing when it
// is not well formed as far as it is read.
std::optional<SevenZipHeaderScan> ScanSevenZipHeader(std::span<const std::uint8_t> header);

// The largest dictionary any coder of the 7z archive open on fd would need,
// unpacking an encoded header (at most limit bytes, with a dictionary of at
// most limit) to see the members' coders. Nothing when the file is no 7z
// archive or its headers cannot be read here: libarchive then decides.
// A value above limit means the archive must be refused.
std::optional<std::uint64_t> SevenZipLargestDictionary(int fd, std::uint64_t limit);

// True for a 7z archive whose start header puts the next header outside the
// file, or makes it larger than any header of floppy images: damaged, and
// not to be handed to libarchive, which would allocate what it says.
bool SevenZipHeaderOutOfBounds(int fd);

}  // namespace kestra
