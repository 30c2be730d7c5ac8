#include "fat/dir_entry.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/attributes.h"
#include "fat/fat_volume.h"

namespace kestra {

namespace {

constexpr std::uint8_t kFirstSetStart = 0x41;
constexpr std::uint8_t kLastSetStart = 0x54;
constexpr std::uint8_t kOrdinalBase = 0x40;

// One entry of a directory buffer; only whole entries inside the span exist.
class Entries {
 public:
  explicit Entries(std::span<const std::uint8_t> buffer)
      : buffer_(buffer), count_(buffer.size() / kDirEntryBytes) {}

  std::size_t Count() const { return count_; }
  bool Exists(std::size_t index) const { return index < count_; }
  std::uint8_t Byte(std::size_t index, std::size_t offset) const {
    return buffer_[index * kDirEntryBytes + offset];
  }
  const std::uint8_t* Start(std::size_t index) const {
    return buffer_.data() + index * kDirEntryBytes;
  }
  std::uint16_t Word(std::size_t index, std::size_t offset) const {
    return static_cast<std::uint16_t>(Byte(index, offset) | (Byte(index, offset + 1) << 8));
  }
  std::uint32_t DoubleWord(std::size_t index, std::size_t offset) const {
    return Word(index, offset) | (std::uint32_t{Word(index, offset + 2)} << 16);
  }
  // The zero end entry, or beyond the buffer.
  bool IsEnd(std::size_t index) const { return !Exists(index) || Byte(index, 0) == 0; }
  bool IsLongName(std::size_t index) const { return Byte(index, 11) == kAttrLongName; }
  bool StartsSet(std::size_t index) const {
    const std::uint8_t ordinal = Byte(index, 0);
    return ordinal >= kFirstSetStart && ordinal <= kLastSetStart;
  }

 private:
  std::span<const std::uint8_t> buffer_;
  std::size_t count_;
};

// NT and later keep a name of one letter case as its 8.3 name with these
// bits of byte 12: base name (bit 3) and extension (bit 4) in lower case.
constexpr std::uint8_t kLowerBase = 0x08;
constexpr std::uint8_t kLowerExtension = 0x10;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

StoredShortName StoredNameOf(const Entries& entries, std::size_t index) {
  StoredShortName stored;
  std::memcpy(stored.data(), entries.Start(index), stored.size());
  return stored;
}

void LowerAsciiLetters(std::string& bytes) {
  for (char& c : bytes) c = LowerAscii(c);
}

// "NAME.EXT" in UTF-8; case_flags (byte 12, or 0 for the name as stored)
// may put its ASCII letters in lower case. Base and extension are decoded
// apart, so a byte the code page cannot decode never takes the dot with it.
std::string ShortName(ShortNameBytes bytes, std::uint8_t case_flags, const NameRules& rules) {
  if ((case_flags & kLowerBase) != 0) LowerAsciiLetters(bytes.base);
  if ((case_flags & kLowerExtension) != 0) LowerAsciiLetters(bytes.extension);
  std::string name = rules.short_names.Utf8(bytes.base, rules.code_page);
  if (!bytes.extension.empty()) {
    name += '.';
    name += rules.short_names.Utf8(bytes.extension, rules.code_page);
  }
  return name;
}

// The checksum a long-name set carries of its short entry's 11 name bytes.
std::uint8_t ShortNameChecksum(const Entries& entries, std::size_t index) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entries.Byte(index, i));
  }
  return sum;
}

// The short entry a set starting at index leads to, or none when the count
// runs into the end entry or out of the buffer: a set cut off there (also one
// split across two cluster buffers) has no short entry of its own here.
bool FindShortEntry(const Entries& entries, std::size_t set_start, std::size_t& short_index) {
  const std::size_t count = entries.Byte(set_start, 0) - kOrdinalBase;
  for (std::size_t k = 1; k <= count; ++k) {
    if (entries.IsEnd(set_start + k)) return false;
  }
  short_index = set_start + count;
  return true;
}

// Whether the set from set_start up to short_index belongs to that short
// entry: parts numbered down to 1, all long-name entries carrying the short
// entry's checksum, and a short entry that is no long-name entry itself.
bool SetMatches(const Entries& entries, std::size_t set_start, std::size_t short_index) {
  if (entries.IsLongName(short_index)) return false;
  const std::uint8_t checksum = ShortNameChecksum(entries, short_index);
  const std::size_t count = short_index - set_start;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t part = set_start + k;
    const std::size_t ordinal = entries.Byte(part, 0) & ~std::size_t{kOrdinalBase};
    if (!entries.IsLongName(part) || ordinal != count - k) return false;
    if (k > 0 && (entries.Byte(part, 0) & kOrdinalBase) != 0) return false;
    if (entries.Byte(part, 13) != checksum) return false;
  }
  return true;
}

// The long name of the set, parts in reverse order: part 1 right before the
// short entry.
std::string LongName(const Entries& entries, std::size_t set_start, std::size_t short_index) {
  constexpr std::size_t kPartUnits = std::size(kLongNameUnitOffsets);
  // Only the units gathered are read: the array is left unset.
  std::array<std::uint16_t, (kLastSetStart - kOrdinalBase) * kPartUnits> units;
  std::size_t count = 0;
  for (std::size_t part = short_index; part > set_start; --part) {
    for (const std::size_t offset : kLongNameUnitOffsets) {
      units[count++] = entries.Word(part - 1, offset);
    }
  }
  return Utf8FromUtf16(std::span(units).first(count));
}

// A long name no host could create: nothing but blanks, "." or "..".
bool IsUnusableName(std::string_view name) {
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return true;
  const std::string_view bare = name.substr(first, name.find_last_not_of(' ') - first + 1);
  return bare == "." || bare == "..";
}

void CopyFields(const Entries& entries, std::size_t index, DirEntry& entry) {
  entry.attributes = entries.Byte(index, 11);
  entry.write_time = entries.DoubleWord(index, 22);
  entry.first_cluster = entries.Word(index, 26);
  entry.size = entries.DoubleWord(index, 28);
  entry.creation_hundredths = entries.Byte(index, 13);
  entry.creation_time = entries.DoubleWord(index, 14);
  entry.access_date = std::uint32_t{entries.Word(index, 18)} << 16;
}

}  // namespace

ShortNameBytes ShortNameBytesOf(const StoredShortName& stored) {
  std::array<char, 11> kept{};
  std::size_t base = 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::uint8_t c = stored[i];
    if (i == 0 && c == kStoredE5) c = kDeletedMark;
    if (i == 8) base = length;
    if (c > 0x20) kept[length++] = static_cast<char>(c);
  }
  return {std::string(kept.data(), base), std::string(kept.data() + base, length - base)};
}

bool DecodeEntry(std::span<const std::uint8_t> buffer, std::size_t& entry_index,
                 const NameRules& rules, DirEntry& entry) {
  const Entries entries(buffer);
  std::size_t index = entry_index;
  std::size_t short_index = index;
  std::string long_name;
  for (;;) {
    // Deleted long-name entries and parts of sets whose first entry is gone.
    while (!entries.IsEnd(index) && entries.IsLongName(index) && !entries.StartsSet(index)) {
      ++index;
    }
    if (entries.IsEnd(index)) {
      entry = DirEntry();
      entry_index = std::min(index, entries.Count());
      return false;
    }
    short_index = index;
    if (!entries.IsLongName(index)) break;
    if (!FindShortEntry(entries, index, short_index)) {
      entry = DirEntry();
      entry_index = index;
      return false;
    }
    if (SetMatches(entries, index, short_index)) {
      long_name = LongName(entries, index, short_index);
      break;
    }
    // A set that belongs to no entry here: its parts are strays.
    ++index;
  }
  entry.stored_name = StoredNameOf(entries, short_index);
  ShortNameBytes bytes = ShortNameBytesOf(entry.stored_name);
  entry.has_long_name = !IsUnusableName(long_name);
  const std::uint8_t case_flags = entries.Byte(short_index, 12) & (kLowerBase | kLowerExtension);
  entry.short_name = ShortName(bytes, 0, rules);
  if (entry.has_long_name) {
    entry.name = std::move(long_name);
  } else if (case_flags != 0) {
    entry.name = ShortName(std::move(bytes), case_flags, rules);
  } else {
    entry.name = entry.short_name;
  }
  CopyFields(entries, short_index, entry);
  entry_index = short_index;
  return true;
}

bool IsSkippedEntry(std::span<const std::uint8_t> buffer, std::size_t entry_index,
                    const DirEntry& entry) {
  if ((entry.attributes & kAttrVolume) != 0) return true;
  const Entries entries(buffer);
  return entries.Exists(entry_index) && entries.Byte(entry_index, 0) == kDeletedMark;
}

void WalkDirectoryBuffer(std::span<const std::uint8_t> buffer, const NameRules& rules,
                         const std::function<void(DirEntry&)>& action) {
  const Entries entries(buffer);
  std::size_t index = 0;
  while (entries.Exists(index) && entries.Byte(index, 0) == '.') ++index;
  while (!entries.IsEnd(index)) {
    DirEntry entry;
    if (!DecodeEntry(buffer, index, rules, entry)) return;
    if (!IsSkippedEntry(buffer, index, entry)) action(entry);
    ++index;  // DecodeEntry left index on an entry inside the buffer
  }
}

EntryReport ReportOf(DirEntry entry, std::string image_path) {
  EntryReport report;
  report.name = std::move(entry.name);
  report.short_name = std::move(entry.short_name);
  report.image_path = std::move(image_path);
  report.attributes = entry.attributes;
  report.size = entry.size;
  report.write_time = entry.write_time;
  report.creation_time = entry.creation_time;
  report.creation_hundredths = entry.creation_hundredths;
  report.access_date = entry.access_date;
  report.first_cluster = entry.first_cluster;
  return report;
}

}  // namespace kestra
