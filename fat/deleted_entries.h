// Deleted directory entries: what a directory buffer still holds of the
// entries whose first byte became E5h, their names brought back as far as
// the bytes prove them.
#pragma once

#include <clocale>
#include <cstdint>
#include <functional>
#include <span>

#include "fat/dir_entry.h"
#include "text/iconv_text.h"

namespace kestra {

// Where a deleted entry's name came from.
enum class NameSource : std::uint8_t {
  kLongName,                // the long-name set came back whole: name is the long name
  kLongNameFirstCharacter,  // name is the 8.3 name, its lost first character the long name's
  kUnknown,                 // name is the 8.3 name with "_" for its lost first character
  kStored,                  // nothing was lost: an unmarked entry of a deleted directory
};

struct DeletedEntry {
  // As a live entry decodes, but for the 8.3 name's first byte (in
  // short_name, stored_name and, without a long name, name): the one the
  // long name proves, else "_".
  DirEntry entry;
  NameSource name_source = NameSource::kUnknown;
  // short_name's first character is the one the entry had.
  bool short_name_whole = false;
  // Where the short entry stands in its directory buffer.
  std::uint32_t index = 0;
};

// Decodes deleted entries in one code page; made once per walk, as it
// opens a converter into the page and a locale for letter case.
class DeletedNameDecoder {
 public:
  explicit DeletedNameDecoder(const NameRules& rules);
  ~DeletedNameDecoder();
  DeletedNameDecoder(const DeletedNameDecoder&) = delete;
  DeletedNameDecoder& operator=(const DeletedNameDecoder&) = delete;

  const NameRules& Rules() const { return rules_; }

  // The deleted short entry at short_index of buffer (its first byte E5h),
  // with the deleted long-name set right before it: its parts lost their
  // sequence numbers, so they are the long-name entries there that carry one
  // checksum, nearest first, up to the part whose name ends (at most 20).
  // The lost first byte is the long name's first character in capitals, in
  // the code page, where that is a legal 8.3 character and the checksum over
  // the 8.3 name with it matches; in a double-byte page a lead byte counts
  // only when its trail byte is the one stored after it. Else "_", and in a
  // double-byte page a trail byte left without its lead byte is "_" too.
  // Never reads outside buffer (an index past it gives an empty entry).
  DeletedEntry Decode(std::span<const std::uint8_t> buffer, std::uint32_t short_index);

 private:
  bool ProvesFirstByte(const std::string& long_name, std::uint8_t first, std::uint8_t second);

  NameRules rules_;
  TextConverter to_page_;
  bool double_byte_;
  locale_t case_locale_;  // none (0) where the C library has no C.UTF-8
};

// Walks a live directory's buffer as the live walks do (leading "." entries
// passed over, up to the end entry, volume labels left out), calling live
// for each live entry (with the index of its short entry) and deleted for
// each deleted one, in the order they stand.
void WalkLiveAndDeleted(std::span<const std::uint8_t> buffer, DeletedNameDecoder& decoder,
                        const std::function<void(const DirEntry&, std::uint32_t)>& live,
                        const std::function<void(const DeletedEntry&)>& deleted);

// Walks the buffer of a deleted directory: everything it held is deleted,
// so every entry goes to deleted, those that kept their first byte with
// their names as stored.
void WalkDeletedDirectory(std::span<const std::uint8_t> buffer, DeletedNameDecoder& decoder,
                          const std::function<void(const DeletedEntry&)>& deleted);

}  // namespace kestra
