#include "fat/dir_entry.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "fat/fat_volume.h"
#include "text/gbk_table.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kDeleted = 0xE5;
// A short name starting with E5h stores 05h there, as E5h marks deletion.
constexpr std::uint8_t kStoredE5 = 0x05;
constexpr std::uint8_t kFirstSetStart = 0x41;
constexpr std::uint8_t kLastSetStart = 0x54;
constexpr std::uint8_t kOrdinalBase = 0x40;
// Where the 13 code units of a long-name entry lie: bytes 1-10, 14-25, 28-31.
constexpr std::size_t kUnitOffsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// One entry of a directory buffer; only whole entries inside the span exist.
class Entries {
 public:
  explicit Entries(std::span<const std::uint8_t> buffer)
      // An index is 16 bits wide; entries it cannot reach do not exist.
      : buffer_(buffer), count_(std::min<std::size_t>(buffer.size() / kDirEntryBytes, 0xFFFF)) {}

  std::size_t Count() const { return count_; }
  bool Exists(std::size_t index) const { return index < count_; }
  std::uint8_t Byte(std::size_t index, std::size_t offset) const {
    return buffer_[index * kDirEntryBytes + offset];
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

void AppendCodeUnit(std::uint16_t unit, ShortString& name) {
  if (unit == 0) return;  // does not end the name: later units still count
  if (unit <= 0xFF) {
    name.PushBack(static_cast<char>(unit));
  } else if (unit >= kGbkTableFirst && unit <= kGbkTableLast) {
    name.Append(UnicodeToGbk(unit).view());  // cut at 255 bytes, even inside a pair
  }
}

void AppendLongNamePart(const Entries& entries, std::size_t index, ShortString& name) {
  for (const std::size_t offset : kUnitOffsets) AppendCodeUnit(entries.Word(index, offset), name);
}

ShortString ShortName(const Entries& entries, std::size_t index) {
  ShortString name;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint8_t c = entries.Byte(index, i);
    if (i == 0 && c == kStoredE5) c = kDeleted;
    if (c > 0x20) name.PushBack(static_cast<char>(c));
  }
  name.PushBack('.');
  for (std::size_t i = 8; i < 11; ++i) {
    const std::uint8_t c = entries.Byte(index, i);
    if (c > 0x20) name.PushBack(static_cast<char>(c));
  }
  if (LastChar(name) == '.') name.Truncate(name.size() - 1);
  return name;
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

// The creation and access stamps are long-name services: classic mode leaves
// them 0.
void CopyFields(const Entries& entries, std::size_t index, bool long_names, DirEntry& entry) {
  entry.attributes = entries.Byte(index, 11);
  entry.write_time = entries.DoubleWord(index, 22);
  entry.first_cluster = entries.Word(index, 26);
  entry.size = entries.DoubleWord(index, 28);
  if (!long_names) return;
  entry.creation_hundredths = entries.Byte(index, 13);
  entry.creation_time = entries.DoubleWord(index, 14);
  entry.access_date = std::uint32_t{entries.Word(index, 18)} << 16;
}

}  // namespace

bool DecodeEntry(std::span<const std::uint8_t> buffer, std::uint16_t& entry_index, bool long_names,
                 DirEntry& entry) {
  entry = DirEntry();
  const Entries entries(buffer);
  std::size_t index = entry_index;
  // Deleted long-name entries and parts of sets whose first entry is gone.
  while (!entries.IsEnd(index) && entries.IsLongName(index) && !entries.StartsSet(index)) ++index;
  if (entries.IsEnd(index)) {
    entry_index = static_cast<std::uint16_t>(std::min(index, entries.Count()));
    return false;
  }

  std::size_t short_index = index;
  if (entries.IsLongName(index)) {
    if (!FindShortEntry(entries, index, short_index)) {
      entry_index = static_cast<std::uint16_t>(index);
      return false;
    }
    entry.short_name = ShortName(entries, short_index);
    if (long_names) {
      // The parts stand in reverse order: part 1 right before the short entry.
      for (std::size_t part = short_index; part > index; --part) {
        AppendLongNamePart(entries, part - 1, entry.name);
      }
    } else {
      entry.name = entry.short_name;
    }
  } else {
    entry.short_name = ShortName(entries, short_index);
    entry.name = entry.short_name;
  }
  CopyFields(entries, short_index, long_names, entry);
  entry_index = static_cast<std::uint16_t>(short_index);
  return true;
}

bool IsSkippedEntry(std::span<const std::uint8_t> buffer, std::uint16_t entry_index,
                    const DirEntry& entry) {
  if ((entry.attributes & kAttrVolumeLabel) != 0) return true;
  const Entries entries(buffer);
  return entries.Exists(entry_index) && entries.Byte(entry_index, 0) == kDeleted;
}

void WalkDirectoryBuffer(std::span<const std::uint8_t> buffer, bool long_names,
                         const std::function<void(const DirEntry&)>& action) {
  const Entries entries(buffer);
  DirEntry entry;
  std::uint16_t index = 0;
  while (entries.Exists(index) && entries.Byte(index, 0) == '.') ++index;
  while (!entries.IsEnd(index)) {
    if (!DecodeEntry(buffer, index, long_names, entry)) return;
    if (!IsSkippedEntry(buffer, index, entry)) action(entry);
    ++index;  // DecodeEntry left index on an entry inside the buffer
  }
}

EntryReport ReportOf(const DirEntry& entry, const ShortString& image_path) {
  EntryReport report;
  report.name = entry.name.str();
  report.short_name = entry.short_name.str();
  report.image_path = image_path.str();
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
