#include "fat/deleted_entries.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "disk/attributes.h"
#include "fat/fat_volume.h"
#include "text/utf8.h"

namespace kestra {

namespace {

constexpr std::uint8_t kLastPartFlag = 0x40;
constexpr std::size_t kMaxParts = 20;  // 20 x 13 units hold the longest name, 255

using EntryBytes = std::array<std::uint8_t, kDirEntryBytes>;

EntryBytes EntryAt(std::span<const std::uint8_t> buffer, std::size_t index) {
  EntryBytes entry;
  std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(index * kDirEntryBytes), kDirEntryBytes,
              entry.begin());
  return entry;
}

std::uint16_t Unit(const EntryBytes& entry, std::size_t offset) {
  return static_cast<std::uint16_t>(entry[offset] | (entry[offset + 1] << 8));
}

// The checksum a long-name set carries, over the 11 bytes of its short entry.
std::uint8_t Checksum(const EntryBytes& entry) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  }
  return sum;
}

// The one first byte that gives the short entry the checksum: every step of
// the sum (a rotation, then an addition) is a bijection, so each checksum has
// exactly one first byte. That is why a match alone proves nothing.
std::uint8_t FirstByteFor(const EntryBytes& entry, std::uint8_t checksum) {
  EntryBytes probe = entry;
  for (unsigned b = 0; b < 0xFF; ++b) {
    probe[0] = static_cast<std::uint8_t>(b);
    if (Checksum(probe) == checksum) return probe[0];
  }
  return 0xFF;  // the only one left
}

// A deleted part of a long-name set: it kept everything but its first byte.
bool IsDeletedPart(const EntryBytes& entry) {
  return entry[0] == kDeletedMark && entry[11] == kAttrLongName && entry[12] == 0 &&
         Unit(entry, 26) == 0;
}

// Where a part's name ends: none when all 13 units are name, else the unit
// after the end, or the part is malformed (units after the end other than
// FFFFh padding).
enum class PartEnd : std::uint8_t { kFull, kEnds, kMalformed };

PartEnd EndOfPart(const EntryBytes& entry) {
  bool ended = false;
  for (const std::size_t offset : kLongNameUnitOffsets) {
    const std::uint16_t unit = Unit(entry, offset);
    if (ended) {
      if (unit != 0xFFFF) return PartEnd::kMalformed;
    } else if (unit == 0) {
      ended = true;
    } else if (unit == 0xFFFF) {
      return PartEnd::kMalformed;
    }
  }
  return ended ? PartEnd::kEnds : PartEnd::kFull;
}

// The deleted parts right before the short entry, nearest first, and
// whether the last of them ends the name (else the name may go on in parts
// that were written over).
struct DeletedParts {
  std::vector<EntryBytes> parts;
  bool ended = false;
};

DeletedParts DeletedSet(std::span<const std::uint8_t> buffer, std::size_t short_index) {
  DeletedParts set;
  std::uint8_t checksum = 0;
  for (std::size_t index = short_index; index > 0 && set.parts.size() < kMaxParts; --index) {
    const EntryBytes part = EntryAt(buffer, index - 1);
    if (!IsDeletedPart(part) || (!set.parts.empty() && part[13] != checksum)) break;
    const PartEnd end = EndOfPart(part);
    if (end == PartEnd::kMalformed) break;
    checksum = part[13];
    set.parts.push_back(part);
    if (end == PartEnd::kEnds) {
      set.ended = true;
      break;
    }
  }
  return set;
}

// Bytes a stored 8.3 name may hold: 05h stands for E5h; no blank first, no
// lower-case letter, none of the characters DOS refuses in names.
bool IsLegalFirstByte(std::uint8_t c) {
  if (c == kStoredE5 || c >= 0x80) return true;
  if (c <= 0x20 || c == 0x7F || (c >= 'a' && c <= 'z')) return false;
  return std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the 8.3 name's extension is what an alias made of long_name would
// have: the first characters after its last dot, in capitals, "_" for those
// 8.3 names cannot hold; only ASCII is compared. A long name cut short where
// its last parts were written over has lost its extension.
bool ExtensionAgrees(std::string_view long_name, const EntryBytes& entry) {
  std::string alias(reinterpret_cast<const char*>(entry.data()) + 8, 3);
  alias.erase(alias.find_last_not_of(' ') + 1);
  if (alias.empty()) return true;
  const std::size_t dot = long_name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension;
  for (const char c : long_name.substr(dot + 1)) {
    if (c != ' ') extension.push_back(c);
  }
  for (std::size_t i = 0; i < alias.size(); ++i) {
    if (i >= extension.size()) return false;
    const auto c = static_cast<unsigned char>(UpperAscii(extension[i]));
    const auto a = static_cast<unsigned char>(alias[i]);
    if (c >= 0x80 || a >= 0x80) return true;
    if (c != a && !(a == '_' && !IsLegalFirstByte(c))) return false;
  }
  return true;
}

bool IsDoubleBytePage(const CodePage& page) {
  std::string folded = page.name;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* name : {"CP932", "CP936", "CP949", "CP950", "GBK", "GB2312", "GB18030", "BIG5",
                           "SHIFT_JIS", "SJIS", "EUC-KR", "UHC", "BIG5-HKSCS"}) {
    if (folded == name) return true;
  }
  return false;
}

// The first character of text (UTF-8) in capitals, as UTF-8; itself where
// it has no capital or no case locale is there.
std::string CapitalOfFirst(std::string_view text, locale_t case_locale) {
  const std::size_t length = Utf8CharBytes(text, 0);
  std::string first(text.substr(0, length));
  const auto lead = static_cast<unsigned char>(first[0]);
  if (lead < 0x80) {
    return lead >= 'a' && lead <= 'z' ? std::string(1, static_cast<char>(lead - 'a' + 'A')) : first;
  }
  if (case_locale == nullptr || length == 1) return first;
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (first[i] & 0x3F);
  const auto upper = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(code), case_locale));
  if (upper == code || upper < 0x80 || upper > 0xFFFF) return first;
  std::string out;
  if (upper < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (upper >> 6)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (upper >> 12)));
    out.push_back(static_cast<char>(0x80 | ((upper >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (upper & 0x3F)));
  return out;
}

// A double-byte 8.3 name whose lead byte was lost: the bytes of 80h or
// more that follow it cannot all pair, so the first of them is a trail byte.
bool StartsWithLoneTrail(const EntryBytes& entry) {
  std::size_t run = 0;
  while (1 + run < 8 && entry[1 + run] >= 0x81) ++run;
  return run % 2 == 1;
}

DirEntry DecodeAlone(const std::vector<std::uint8_t>& scratch, const NameRules& rules) {
  DirEntry entry;
  std::size_t index = 0;
  DecodeEntry(scratch, index, rules, entry);
  return entry;
}

}  // namespace

DeletedNameDecoder::DeletedNameDecoder(const NameRules& rules)
    : rules_(rules),
      to_page_(rules.code_page.name.c_str(), "UTF-8"),
      double_byte_(IsDoubleBytePage(rules.code_page)),
      case_locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}

DeletedNameDecoder::~DeletedNameDecoder() {
  if (case_locale_ != nullptr) freelocale(case_locale_);
}

bool DeletedNameDecoder::ProvesFirstByte(const std::string& long_name, std::uint8_t first,
                                         std::uint8_t second) {
  if (long_name.empty() || !IsLegalFirstByte(first)) return false;
  std::string bytes;
  if (!to_page_.Exact(CapitalOfFirst(long_name, case_locale_), bytes) || bytes.empty()) {
    return false;
  }
  auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead == kDeletedMark) lead = kStoredE5;
  if (bytes.size() == 1) return lead == first;
  return double_byte_ && bytes.size() == 2 && lead == first &&
         static_cast<std::uint8_t>(bytes[1]) == second;
}

DeletedEntry DeletedNameDecoder::Decode(std::span<const std::uint8_t> buffer,
                                        std::uint32_t short_index) {
  DeletedEntry result;
  result.index = short_index;
  if ((std::size_t{short_index} + 1) * kDirEntryBytes > buffer.size()) return result;
  EntryBytes short_entry = EntryAt(buffer, short_index);
  const DeletedParts set = DeletedSet(buffer, short_index);
  const std::vector<EntryBytes>& parts = set.parts;
  std::string long_name;
  std::uint8_t first = 0;
  if (!parts.empty()) {
    first = FirstByteFor(short_entry, parts.front()[13]);
    // No short entry is stored with a first byte of 00h or E5h: the set
    // belongs to another name.
    if (first != 0 && first != kDeletedMark) {
      // The set as it stood, sequence numbers back, decoded as a live one.
      std::vector<std::uint8_t> scratch;
      for (std::size_t k = parts.size(); k > 0; --k) {
        EntryBytes part = parts[k - 1];
        part[0] = static_cast<std::uint8_t>(k | (k == parts.size() ? kLastPartFlag : 0));
        scratch.insert(scratch.end(), part.begin(), part.end());
      }
      EntryBytes restored = short_entry;
      restored[0] = first;
      scratch.insert(scratch.end(), restored.begin(), restored.end());
      scratch.resize(scratch.size() + kDirEntryBytes, 0);
      const DirEntry decoded = DecodeAlone(scratch, rules_);
      if (decoded.has_long_name) long_name = decoded.name;
    }
  }
  // The part holding the first character stands right before the short
  // entry even where later parts were written over.
  const bool proven = ProvesFirstByte(long_name, first, short_entry[1]);
  const bool agrees = ExtensionAgrees(long_name, short_entry);
  // A set that does not prove the first byte may still be the entry's own
  // (an alias that begins with "_" for a character 8.3 names cannot hold),
  // or a stray of an older name: its extension has to agree then.
  const bool long_usable = !long_name.empty() && (set.ended || agrees) &&
                           (proven || (IsLegalFirstByte(first) && agrees));
  if (proven) {
    short_entry[0] = first;
  } else {
    short_entry[0] = '_';
    if (double_byte_ && StartsWithLoneTrail(short_entry)) short_entry[1] = '_';
  }
  std::vector<std::uint8_t> scratch(short_entry.begin(), short_entry.end());
  scratch.resize(2 * kDirEntryBytes, 0);
  result.entry = DecodeAlone(scratch, rules_);
  result.short_name_whole = proven;
  if (long_usable) {
    result.entry.name = long_name;
    result.entry.has_long_name = true;
    result.name_source = NameSource::kLongName;
  } else {
    result.name_source = proven ? NameSource::kLongNameFirstCharacter : NameSource::kUnknown;
  }
  return result;
}

void WalkLiveAndDeleted(std::span<const std::uint8_t> buffer, DeletedNameDecoder& decoder,
                        const std::function<void(const DirEntry&, std::uint32_t)>& live,
                        const std::function<void(const DeletedEntry&)>& deleted) {
  const std::size_t count = buffer.size() / kDirEntryBytes;
  std::size_t index = 0;
  while (index < count && buffer[index * kDirEntryBytes] == '.') ++index;
  DirEntry entry;
  while (index < count && buffer[index * kDirEntryBytes] != 0) {
    if (!DecodeEntry(buffer, index, decoder.Rules(), entry)) return;
    if ((entry.attributes & kAttrVolume) == 0) {
      if (buffer[index * kDirEntryBytes] == kDeletedMark) {
        deleted(decoder.Decode(buffer, static_cast<std::uint32_t>(index)));
      } else {
        live(entry, static_cast<std::uint32_t>(index));
      }
    }
    ++index;  // DecodeEntry left index on an entry inside the buffer
  }
}

void WalkDeletedDirectory(std::span<const std::uint8_t> buffer, DeletedNameDecoder& decoder,
                          const std::function<void(const DeletedEntry&)>& deleted) {
  WalkLiveAndDeleted(
      buffer, decoder,
      [&](const DirEntry& entry, std::uint32_t index) {
        DeletedEntry kept;
        kept.entry = entry;
        kept.name_source = entry.has_long_name ? NameSource::kLongName : NameSource::kStored;
        kept.short_name_whole = true;
        kept.index = index;
        deleted(kept);
      },
      deleted);
}

}  // namespace kestra
