// Directory entries: the walk over one directory buffer and the decoding of
// an entry (with its long name) into a DirEntry value.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "disk/walk_events.h"
#include "text/code_page_choice.h"
#include "text/unicode_names.h"

namespace kestra {

// What a directory entry's bytes mean where the walks, live and deleted,
// both look.
inline constexpr std::uint8_t kAttrLongName = 0x0F;  // the attribute byte of a long-name part
inline constexpr std::uint8_t kDeletedMark = 0xE5;   // the first name byte of a deleted entry
// A short name starting with E5h stores 05h there, as E5h marks deletion.
inline constexpr std::uint8_t kStoredE5 = 0x05;
// Where the 13 code units of a long-name entry lie: bytes 1-10, 14-25, 28-31.
inline constexpr std::size_t kLongNameUnitOffsets[] = {1,  3,  5,  7,  9,  14, 16,
                                                       18, 20, 22, 24, 28, 30};

// How a walk reads names.
struct NameRules {
  CodePage code_page;  // the short names' code page
  // Its converter, kept from one name to the next: each walk's copy of the
  // rules opens its own.
  mutable CodePageNames short_names = {};
};

// The 8 name and 3 extension bytes of a short entry, as stored.
using StoredShortName = std::array<std::uint8_t, 11>;

// One decoded directory entry; both names are UTF-8.
struct DirEntry {
  std::string name;               // the long name where one is used, else the 8.3 name
  std::string short_name;         // "NAME.EXT", as stored
  bool has_long_name = false;     // name is the long name
  StoredShortName stored_name{};  // the bytes short_name was decoded from
  std::uint8_t attributes = 0;
  std::uint8_t creation_hundredths = 0;
  std::uint32_t creation_time = 0;  // packed DOS time (low) and date (high)
  std::uint32_t access_date = 0;    // date in the high word, low word 0
  std::uint32_t write_time = 0;
  std::uint16_t first_cluster = 0;
  std::uint32_t size = 0;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The bytes of a stored 8.3 name that its decoding reads: base and
// extension, blanks left out, a leading 05h back as the E5h it stands for.
ShortNameBytes ShortNameBytesOf(const StoredShortName& stored);

// Decodes the entry at entry_index of buffer into entry and leaves
// entry_index on the short entry it decoded. A long-name set
// is joined when its sequence and checksum match its short entry; a set that
// does not, or whose name is empty, "." or "..", gives the 8.3 name, shown in
// lower case where the NT case flags say so. Never reads outside buffer.
// False when no short entry is left to decode (the index reached the end
// entry or the end of the buffer): the walk must stop.
bool DecodeEntry(std::span<const std::uint8_t> buffer, std::size_t& entry_index,
                 const NameRules& rules, DirEntry& entry);

// Volume labels and deleted entries produce nothing.
bool IsSkippedEntry(std::span<const std::uint8_t> buffer, std::size_t entry_index,
                    const DirEntry& entry);

// The framing both walks share: passes over leading "." entries, then decodes
// every entry up to the end entry and calls action for each one the skip rule
// keeps. Each entry is decoded anew: action may take its strings.
void WalkDirectoryBuffer(std::span<const std::uint8_t> buffer, const NameRules& rules,
                         const std::function<void(DirEntry&)>& action);

// The entry as the walks report it; image_path has "/" between levels.
EntryReport ReportOf(DirEntry entry, std::string image_path);

}  // namespace kestra
