/*
 * Works out the largest PPMd model a zip states by walking its structures by hand, without
 * unpacking. The end record, searched for from the back of the file, gives the central directory;
 * each PPMd entry there leads to its local header, and the two bytes where its data starts give
 * the model size. Reads go through pread, so the descriptor's offset stays where the caller put
 * it. A structure that does not hold together gives no answer rather than a partial one.
 */
#include "archive/zip_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace kestra {

namespace {

// The signatures are written as Long reads them, low byte first: the bytes 50 4B 05 06 give
// 0x06054B50.
constexpr std::uint32_t kEndOfDirectory = 0x06054B50;  // "PK\5\6"
constexpr std::uint32_t kDirectoryEntry = 0x02014B50;  // "PK\1\2"
constexpr std::uint32_t kLocalHeader = 0x04034B50;     // "PK\3\4"
constexpr std::uint16_t kPpmd = 98;
constexpr std::size_t kEndBytes = 22;
// The end record stands within its comment's reach of the file's end.
constexpr std::size_t kLongestComment = 0xFFFF;
// More members than an archive of floppy images is ever read with.
constexpr std::uint32_t kMostEntries = 10000;

std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
// overflow an int.
std::uint32_t Long(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Loops because pread may return less than asked. The end of the file before count bytes is a
// failure, while a count of zero succeeds without reading.
bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Where the central directory lies, from the end record.
struct Directory {
  // Wider than the 32 bits the record stores, so that adding size to it cannot wrap round.
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t entries = 0;
};

std::optional<Directory> FindDirectory(int fd, std::uint64_t file_size) {
  if (file_size < kEndBytes) return std::nullopt;
  // At most 22 + 65,535 = 65,557 bytes, or the whole file when it is shorter.
  const std::size_t tail =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndBytes + kLongestComment));
  std::vector<std::uint8_t> bytes(tail);
  if (!ReadAt(fd, file_size - tail, bytes.data(), tail)) return std::nullopt;
  // Runs from the last place a whole end record fits down to 0, so the record nearest the end is
  // found first. The test comes before the decrement: with a tail of 22, at starts as 1 and the
  // body runs once, with 0. The 22 bytes from at are always inside the buffer.
  for (std::size_t at = tail - kEndBytes + 1; at-- > 0;) {
    if (Long(&bytes[at]) != kEndOfDirectory) continue;
    Directory directory{Long(&bytes[at + 16]), Long(&bytes[at + 12]), Word(&bytes[at + 10])};
    if (directory.offset + directory.size > file_size) return std::nullopt;
    return directory;
  }
  return std::nullopt;
}

// The model size a PPMd member states in its first two bytes: bits 4 to 11
// hold the megabytes less one.
std::optional<std::uint64_t> PpmdMemory(int fd, std::uint64_t local_offset) {
  std::array<std::uint8_t, 30> header{};
  if (!ReadAt(fd, local_offset, header.data(), header.size())) return std::nullopt;
  if (Long(header.data()) != kLocalHeader) return std::nullopt;
  // The name and extra lengths come from the local header itself, as its extra field may differ
  // from the one in the central directory. At offset 0, a 9-byte name and no extra field put the
  // data at 39.
  const std::uint64_t data = local_offset + 30 + Word(&header[26]) + Word(&header[28]);
  std::array<std::uint8_t, 2> parameters{};
  if (!ReadAt(fd, data, parameters.data(), parameters.size())) return std::nullopt;
  // For example 0x03F5 shifted by 4 is 0x3F, or 63, which means 64 MB. The largest value, 0xFF,
  // means 256 MB.
  const std::uint32_t megabytes = ((Word(parameters.data()) >> 4) & 0xFFu) + 1;
  return std::uint64_t{megabytes} << 20;
}

}  // namespace

std::optional<std::uint64_t> ZipLargestPpmdMemory(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  std::array<std::uint8_t, 4> magic{};
  if (!ReadAt(fd, 0, magic.data(), magic.size()) || Long(magic.data()) != kLocalHeader) {
    return std::nullopt;
  }
  const std::optional<Directory> directory = FindDirectory(fd, file_size);
  if (!directory || directory->entries > kMostEntries) return std::nullopt;
  // FindDirectory has checked that the directory lies within the file, so the file's size bounds
  // this allocation.
  std::vector<std::uint8_t> bytes(directory->size);
  if (!ReadAt(fd, directory->offset, bytes.data(), bytes.size())) return std::nullopt;
  std::uint64_t largest = 0;
  std::size_t at = 0;
  // Stops at the stated count or when fewer than the 46 fixed bytes of an entry remain, whichever
  // comes first.
  for (std::uint32_t i = 0; i < directory->entries && at + 46 <= bytes.size(); ++i) {
    const std::uint8_t* entry = &bytes[at];
    if (Long(entry) != kDirectoryEntry) return std::nullopt;
    if (Word(entry + 10) == kPpmd) {
      const std::optional<std::uint64_t> memory = PpmdMemory(fd, Long(entry + 42));
      // One PPMd member that cannot be read voids the whole answer, as the largest of the others
      // might be too low.
      if (!memory) return std::nullopt;
      largest = std::max(largest, *memory);
    }
    // The name, extra field and comment follow the fixed part: a 9-byte name alone puts the next
    // entry 55 bytes on.
    at += 46 + std::size_t{Word(entry + 28)} + Word(entry + 30) + Word(entry + 32);
  }
  return largest;
}

}  // namespace kestra
