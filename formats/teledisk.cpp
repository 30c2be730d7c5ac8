#include "formats/teledisk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_cursor.h"
#include "formats/lzhuf.h"

namespace kestra {

namespace {

constexpr std::array<std::uint8_t, 2> kNormalMagic = {'T', 'D'};
constexpr std::array<std::uint8_t, 2> kAdvancedMagic = {'t', 'd'};
constexpr std::size_t kSequenceOffset = 2;
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kSteppingOffset = 7;
constexpr std::uint8_t kCommentFlag = 0x80;
// Versions are stored as tens and units: 21 is 2.1. Before 2.0 the advanced
// compression was LZW.
constexpr std::uint8_t kFirstLzhufVersion = 20;

constexpr std::size_t kCommentHeaderSize = 10;
constexpr std::uint8_t kEndOfTracks = 0xFF;
constexpr std::uint8_t kHighestSizeCode = 6;

// Sector flags.
constexpr std::uint8_t kCrcErrorFlag = 0x02;
constexpr std::uint8_t kDeletedFlag = 0x04;
constexpr std::uint8_t kUnallocatedFlag = 0x10;
constexpr std::uint8_t kNoDataFlag = 0x20;
constexpr std::uint8_t kNoIdFlag = 0x40;

// Data encodings.
constexpr std::uint8_t kRaw = 0;
constexpr std::uint8_t kPattern = 1;
constexpr std::uint8_t kRunLength = 2;

// The most the compressed part can hold: every sector's data raw with its
// headers, two copies' headers of each, the longest comment, a track header
// per track.
constexpr std::size_t kLongestStream = kLargestSectorImage + kMostSectorCopies * 9 +
                                       kCommentHeaderSize + 0xFFFF + std::size_t{4} * 512 + 1;

constexpr const char* kCut = "the file ends inside a track";

struct StoredData {
  std::span<const std::uint8_t> bytes;
  std::uint8_t encoding = 0;
};

// unit bytes of block, repeated to fill all of it: what is written so far is
// copied after itself, twice as much each time, so a sector of one pair
// takes nine copies rather than 256.
void Repeat(std::span<const std::uint8_t> unit, std::span<std::uint8_t> block) {
  if (block.empty()) return;
  std::copy(unit.begin(), unit.end(), block.begin());
  for (std::size_t done = unit.size(); done < block.size();) {
    const std::size_t n = std::min(done, block.size() - done);
    std::copy_n(block.begin(), n, block.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
}

// A pattern of two bytes, repeated: a count and the two bytes, again and again.
bool DecodePattern(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  for (std::size_t at = 0; filled < out.size(); at += 4) {
    if (at + 4 > in.size()) return false;
    const std::size_t count = in[at] | std::size_t{in[at + 1]} << 8;
    if (count * 2 > out.size() - filled) return false;
    Repeat(in.subspan(at + 2, 2), out.subspan(filled, count * 2));
    filled += count * 2;
  }
  return true;
}

// Blocks: 0 and a length n, then n bytes as they are; or k (not 0) and a
// count r, then 2k bytes repeated r times.
bool DecodeRunLength(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  std::size_t at = 0;
  while (filled < out.size()) {
    if (at + 2 > in.size()) return false;
    const std::size_t kind = in[at];
    const std::size_t n = in[at + 1];
    at += 2;
    const std::size_t length = kind == 0 ? n : 2 * kind;
    const std::size_t repeats = kind == 0 ? 1 : n;
    if (at + length > in.size() || length * repeats > out.size() - filled) return false;
    Repeat(in.subspan(at, length), out.subspan(filled, length * repeats));
    filled += length * repeats;
    at += length;
  }
  return true;
}

bool DecodeSector(const StoredData& data, std::span<std::uint8_t> out) {
  switch (data.encoding) {
    case kRaw:
      if (data.bytes.size() != out.size()) return false;
      std::copy(data.bytes.begin(), data.bytes.end(), out.begin());
      return true;
    case kPattern:
      return DecodePattern(data.bytes, out);
    case kRunLength:
      return DecodeRunLength(data.bytes, out);
    default:
      return false;
  }
}

// The comment block: its CRC covers the rest of its header and its text.
std::optional<std::string> ReadComment(ByteCursor& cursor, std::string& comment) {
  const std::span<const std::uint8_t> header = cursor.Span(kCommentHeaderSize);
  if (cursor.Failed()) return "the file ends inside its comment";
  const std::size_t length = header[2] | std::size_t{header[3]} << 8;
  const std::span<const std::uint8_t> text = cursor.Span(length);
  if (cursor.Failed()) return "the file ends inside its comment";
  const std::uint16_t crc = TeleDiskCrc(text, TeleDiskCrc(header.subspan(2)));
  if (crc != (header[0] | header[1] << 8)) return "its comment block is damaged";
  // Lines end with a zero byte.
  comment.assign(text.begin(), text.end());
  std::replace(comment.begin(), comment.end(), '\0', '\n');
  while (!comment.empty() && comment.back() == '\n') comment.pop_back();
  return std::nullopt;
}

// The sectors of one track after its header.
std::optional<std::string> ReadSectors(ByteCursor& cursor, std::size_t count, std::uint8_t cylinder,
                                       std::uint8_t head, std::vector<SectorCopy>& copies,
                                       std::vector<StoredData>& stored) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const std::uint8_t> header = cursor.Span(6);
    if (cursor.Failed()) return kCut;
    const std::uint8_t size_code = header[3];
    const std::uint8_t flags = header[4];
    if (size_code > kHighestSizeCode) return "sector size code " + std::to_string(size_code);
    StoredData data;
    const bool has_data = (flags & (kUnallocatedFlag | kNoDataFlag)) == 0;
    if (has_data) {
      std::uint16_t length = 0;
      if (!cursor.Word(length) || length == 0 || !cursor.Byte(data.encoding)) return kCut;
      data.bytes = cursor.Span(length - 1u);
      if (cursor.Failed()) return kCut;
    }
    // A header TeleDisk made up for data it found outside any sector: its
    // number is its own invention, and the data is none of the disk's.
    if ((flags & kNoIdFlag) != 0) continue;
    SectorCopy copy;
    copy.cylinder = cylinder;
    copy.head = head;
    copy.sector = header[2];
    copy.bytes = std::uint32_t{128} << size_code;
    copy.has_data = has_data;
    copy.unallocated = (flags & kUnallocatedFlag) != 0;
    if ((flags & kCrcErrorFlag) != 0) copy.faults |= kSectorCrcError;
    if ((flags & kDeletedFlag) != 0) copy.faults |= kSectorDeleted;
    copy.data = static_cast<std::uint32_t>(stored.size());
    stored.push_back(data);
    copies.push_back(copy);
  }
  return std::nullopt;
}

std::optional<std::string> ReadTracks(ByteCursor& cursor, std::vector<SectorCopy>& copies,
                                      std::vector<StoredData>& stored) {
  while (true) {
    std::uint8_t count = 0;
    if (!cursor.Byte(count)) return kCut;
    if (count == kEndOfTracks) return std::nullopt;
    const std::span<const std::uint8_t> rest = cursor.Span(3);
    if (cursor.Failed()) return kCut;
    const std::array<std::uint8_t, 3> header = {count, rest[0], rest[1]};
    if ((TeleDiskCrc(header) & 0xFF) != rest[2]) return "a track header is damaged";
    // Bit 7 of the head marks a single-density track.
    const std::uint8_t head = rest[1] & 0x7F;
    if (head > 1) return "a track on head " + std::to_string(head);
    if (copies.size() + count > kMostSectorCopies) return "more sectors than a floppy holds";
    if (auto refusal = ReadSectors(cursor, count, rest[0], head, copies, stored)) return refusal;
  }
}

// Everything after the header, as it stands or decompressed. In a
// decompressed one, damage to the compressed stream shows as a damaged
// structure, and the refusal says where it came from.
DiskReading ReadBody(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body,
                     bool decompressed) {
  auto refused = [&](const std::string& reason) {
    return DiskReading::Refused(decompressed ? reason + " (advanced compression)" : reason);
  };
  ByteCursor cursor(body);
  std::string comment;
  if ((header[kSteppingOffset] & kCommentFlag) != 0) {
    if (auto refusal = ReadComment(cursor, comment)) return refused(*refusal);
  }
  std::vector<SectorCopy> copies;
  std::vector<StoredData> stored;
  if (auto refusal = ReadTracks(cursor, copies, stored)) return refused(*refusal);
  DiskReading reading =
      AssembleSectorImage(copies, [&](const SectorCopy& copy, std::span<std::uint8_t> out) {
        return DecodeSector(stored[copy.data], out);
      });
  if (reading.image) reading.image->comment = std::move(comment);
  return reading;
}

}  // namespace

std::uint16_t TeleDiskCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (const std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
  }
  return crc;
}

bool LooksLikeTeleDisk(std::span<const std::uint8_t> start) {
  if (start.size() < kTeleDiskHeaderSize) return false;
  const bool normal = std::equal(kNormalMagic.begin(), kNormalMagic.end(), start.begin());
  const bool advanced = std::equal(kAdvancedMagic.begin(), kAdvancedMagic.end(), start.begin());
  if (!normal && !advanced) return false;
  const std::uint16_t stored = static_cast<std::uint16_t>(start[10] | start[11] << 8);
  return TeleDiskCrc(start.first(10)) == stored;
}

DiskReading ReadTeleDisk(std::span<const std::uint8_t> file) {
  if (!LooksLikeTeleDisk(file)) return DiskReading::Refused("no TeleDisk header");
  const std::span<const std::uint8_t> header = file.first(kTeleDiskHeaderSize);
  const std::span<const std::uint8_t> body = file.subspan(kTeleDiskHeaderSize);
  if (header[kSequenceOffset] != 0) {
    return DiskReading::Refused("a later volume of a TeleDisk set of several files");
  }
  if (header[0] == 'T') return ReadBody(header, body, false);
  if (header[kVersionOffset] < kFirstLzhufVersion) {
    return DiskReading::Refused("TeleDisk 1.x advanced compression is not supported");
  }
  const std::optional<std::vector<std::uint8_t>> expanded = DecodeLzhuf(body, kLongestStream);
  if (!expanded) return DiskReading::Refused("its advanced compression holds more than a floppy");
  return ReadBody(header, *expanded, true);
}

DiskReading ReadTeleDisk(ByteSource& source) {
  const Result<IoBytes> file = ReadWholeSource(source);
  if (!file) return DiskReading::Refused(UnreadableReason(file.error()));
  return ReadTeleDisk(*file);
}

}  // namespace kestra
