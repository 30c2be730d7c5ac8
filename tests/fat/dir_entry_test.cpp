/*
 * Builds raw FAT directory buffers entry by entry and checks what the decoder makes of them:
 * names, copied fields, stored 8.3 bytes, and where a walk stops. The small builders at the top
 * compose into whole sets, the modifiers damage one byte position of a finished set, and DirBuffer
 * flattens the result into the bytes a walk reads. The name tables and the damage tables go
 * through WalkBounded, which runs each buffer twice so that a read past its end changes the
 * result. Tests that look at single fields call DecodeEntry directly with an index they hold. A
 * set has to be built correctly first and then damaged, because its checksum is computed from the
 * short entry as it stood when the set was made.
 */
#include "fat/dir_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fat/fat_volume.h"
#include "tests/support/case_name.h"
#include "tests/support/little_endian.h"

namespace kestra {

namespace {

// Directory entries built byte by byte, the way a disk stores them.
using Entry = std::array<std::uint8_t, kDirEntryBytes>;
using Bytes = std::vector<std::uint8_t>;

// name11: the 8 name and 3 extension bytes, blank-padded here if shorter.
Entry ShortEntry(std::string_view name11, std::uint8_t attr = 0x20) {
  Entry e{};
  // Missing bytes become blanks, so "." turns into a dot and ten blanks, as a dot entry is stored.
  // Anything after the eleventh character is ignored.
  for (std::size_t i = 0; i < 11; ++i) {
    e[i] = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
  }
  e[11] = attr;
  return e;
}

// One long-name entry holding up to 13 code units; a shorter part ends with
// 0x0000 and is padded with 0xFFFF, as Windows writes it.
Entry LongEntry(std::uint8_t ordinal, std::u16string_view units) {
  // Byte offsets of the 13 UTF-16 units. They come in runs of 5, 6 and 2 because the attribute,
  // the checksum and the cluster field keep the same places as in a short entry.
  static constexpr std::size_t kUnitAt[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  Entry e{};
  e[0] = ordinal;
  e[11] = 0x0F;
  for (std::size_t i = 0; i < 13; ++i) {
    // For the part "b" this stores 'b', then one 0, then eleven times 0xFFFF. A part of exactly 13
    // units gets neither terminator nor padding, so its end shows only from the count of parts.
    // Byte 13, the checksum, stays 0 here; LongName fills it in.
    const std::uint16_t unit = i < units.size() ? units[i] : (i == units.size() ? 0 : 0xFFFF);
    Put16(e, kUnitAt[i], unit);
  }
  return e;
}

// The checksum of the short entry's 11 name bytes that each part carries.
std::uint8_t Checksum(const Entry& short_entry) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    // Rotates the sum right by one bit and adds the next byte, modulo 256. For a name starting
    // with "A" and a blank: 41h after the first byte, then 80h + 20h + 20h = C0h after the second.
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + short_entry[i]);
  }
  return sum;
}

// A whole set in disk order (last part first, flagged 0x40) and its short entry.
std::vector<Entry> LongName(std::u16string_view name, std::string_view short11,
                            std::uint8_t attr = 0x20) {
  // Rounds up to whole parts: 13 units give (13 + 12) / 13 = 1, 14 units give 2. An empty name
  // gives 0 parts, and the set is then the short entry alone.
  const std::size_t parts = (name.size() + 12) / 13;
  const Entry short_entry = ShortEntry(short11, attr);
  std::vector<Entry> set;
  // Counts down because the highest part comes first on disk. For 15 units the ordinals are 0x42
  // with units 14 and 15, then 0x01 with the first 13. The loop ends when part reaches 0, so the
  // unsigned counter does not wrap.
  for (std::size_t part = parts; part >= 1; --part) {
    const std::uint8_t ordinal = static_cast<std::uint8_t>(part | (part == parts ? 0x40 : 0));
    set.push_back(LongEntry(ordinal, name.substr((part - 1) * 13, 13)));
    // Each part carries the same checksum, which ties it to the short entry that follows. Changing
    // any of that entry's 11 name bytes afterwards breaks the tie.
    set.back()[13] = Checksum(short_entry);
  }
  set.push_back(short_entry);
  return set;
}

// Lets a case mix single entries in braces with whole sets from LongName, keeping the order in
// which they are written.
std::vector<Entry> Join(std::initializer_list<std::vector<Entry>> groups) {
  std::vector<Entry> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// In a long-name part the overwritten byte is the ordinal, so a deleted part no longer tells its
// place in the set.
Entry Deleted(Entry e) {
  e[0] = 0xE5;
  return e;
}

// A short entry with the NT case flags of byte 12.
Entry WithCaseFlags(Entry e, std::uint8_t flags) {
  e[12] = flags;
  return e;
}

// The set with the checksum of another short entry, or with one part's
// ordinal changed: as plain DOS leaves it when it renames or deletes.
std::vector<Entry> WrongChecksum(std::vector<Entry> set) {
  // Stops before the last entry, which is the short one. Adding 1 modulo 256 makes every checksum
  // wrong for certain, while the parts still agree with each other.
  for (std::size_t i = 0; i + 1 < set.size(); ++i) ++set[i][13];
  return set;
}
// Byte 12 lies outside the 11 bytes the checksum covers, so the set still matches its short entry
// after this change.
std::vector<Entry> WithFlagsOnShort(std::vector<Entry> set, std::uint8_t flags) {
  set.back()[12] = flags;
  return set;
}
// The part is an index in disk order, not a part number: in a set of two, index 1 is the entry
// that carried ordinal 0x01.
std::vector<Entry> WrongOrdinal(std::vector<Entry> set, std::size_t part, std::uint8_t ordinal) {
  set[part][0] = ordinal;
  return set;
}

// The entries, then the all-zero end entry every directory buffer carries.
Bytes DirBuffer(const std::vector<Entry>& entries, bool end_entry = true) {
  Bytes bytes;
  for (const Entry& e : entries) bytes.insert(bytes.end(), e.begin(), e.end());
  // Without the end entry the buffer stops right after its last entry, so only the size of the
  // span can end the walk.
  if (end_entry) bytes.insert(bytes.end(), kDirEntryBytes, 0);
  return bytes;
}

// Default NameRules apply throughout; the expected names of the tables below read the 8.3 bytes as
// GBK.
std::vector<std::string> WalkNames(std::span<const std::uint8_t> buffer) {
  std::vector<std::string> names;
  WalkDirectoryBuffer(buffer, NameRules{}, [&](const DirEntry& e) { names.push_back(e.name); });
  return names;
}

// Walks buffer twice: as an exact heap block (a read past it is caught by the
// sanitizer build) and followed by entries that would show up as POISON.TXT
// if the walk read beyond the span it was given.
std::vector<std::string> WalkBounded(const Bytes& buffer) {
  const Bytes& exact = buffer;
  std::vector<std::string> names = WalkNames(exact);
  Bytes poisoned = buffer;
  // 24 entries are more than the 20 parts an ordinal of 0x54 claims (0x54 & 0x3F = 20). In a
  // buffer of three entries, a decoder that jumped 20 on from entry 1 would land on entry 21,
  // still inside the poison at entries 3 to 26, and its name would show.
  for (int i = 0; i < 24; ++i) {
    const Entry e = ShortEntry("POISON  TXT");
    poisoned.insert(poisoned.end(), e.begin(), e.end());
  }
  // The span keeps the original length, so the poison lies directly behind it but is not part of
  // what the walk was given.
  const std::vector<std::string> again =
      WalkNames(std::span<const std::uint8_t>(poisoned.data(), buffer.size()));
  EXPECT_EQ(names, again) << "the walk read past the end of its buffer";
  return names;
}

class DirEntryTest : public ::testing::Test {};

struct WalkCase {
  const char* title;
  std::vector<Entry> entries;
  std::vector<std::string> names;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WalkCase. A failing case is then shown by its title instead of a dump of its bytes.
void PrintTo(const WalkCase& c, std::ostream* out) {
  *out << c.title;
}

class WalkNamesTest : public DirEntryTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkNamesTest, GivesTheNames) {
  const WalkCase& c = GetParam();
  EXPECT_EQ(WalkBounded(DirBuffer(c.entries)), c.names);
}

// 15 units, so two parts: "Report 2011.d" under ordinal 0x01 and "oc" under 0x42.
const std::u16string kReport = u"Report 2011.doc";
// 255 units but 257 bytes of UTF-8: the last character takes three bytes after 254 letters, so a
// cut at 255 bytes would split it.
const std::u16string k255 = std::u16string(254, u'a') + u"\u4E2D";

// Where a set cannot be used, the expected name is the 8.3 name of its short entry, with the case
// flags applied: 0x08 lowers the base, 0x10 the extension. The surrogate pair D83D DE00 must come
// out as one four-byte UTF-8 character. Some literals are split in two because a \x escape takes
// in every hex digit that follows: "\x01B" would be the single byte 1Bh, not 01h and a "B".
INSTANTIATE_TEST_SUITE_P(
    Entries, WalkNamesTest,
    ::testing::Values(
        WalkCase{"short name", {ShortEntry("README  TXT")}, {"README.TXT"}},
        WalkCase{"no extension", {ShortEntry("MAKEFILE   ")}, {"MAKEFILE"}},
        WalkCase{"control bytes",
                 {ShortEntry("A\x01"
                             "B     C\x1F ")},
                 {"AB.C"}},
        WalkCase{"code page bytes",
                 {ShortEntry("\xD6\xD0\xCE\xC4    TXT")},
                 {"\xE4\xB8\xAD\xE6\x96\x87.TXT"}},
        WalkCase{"05h stands for E5h",
                 {ShortEntry("\x05"
                             "ABC    TXT")},
                 {"\xE9\x8C\x8B"  // E5 41 is one GBK character
                  "BC.TXT"}},
        WalkCase{"long name", LongName(kReport, "REPORT~1DOC"), {"Report 2011.doc"}},
        WalkCase{
            "ideographs", LongName(u"\u4E2D\u6587", "0E2D~1     "), {"\xE4\xB8\xAD\xE6\x96\x87"}},
        WalkCase{"every character kept, in UTF-8",
                 LongName(u"caf\u00E9\u0416\xD83D\xDE00!", "CAF~1      "),
                 {"caf\xC3\xA9\xD0\x96\xF0\x9F\x98\x80!"}},
        WalkCase{
            "13 units, one entry", LongName(u"ABCDEFGHIJKLM", "ABCDEF~1   "), {"ABCDEFGHIJKLM"}},
        WalkCase{"14 units, two entries",
                 LongName(u"ABCDEFGHIJKLMN", "ABCDEF~1   "),
                 {"ABCDEFGHIJKLMN"}},
        WalkCase{"zero unit does not end the name",
                 {LongEntry(0x41, std::u16string_view(u"AB\0CD\0\0\0\0\0\0\0\0", 13)),
                  ShortEntry("ABCD       ")},
                 {"ABCD"}},
        WalkCase{"held whole past 255 bytes",
                 LongName(std::u16string(260, u'x'), "XXXXXX~1   "),
                 {std::string(260, 'x')}},
        WalkCase{"a pair at byte 255 held whole",
                 LongName(k255, "AAAAAA~1   "),
                 {std::string(254, 'a') + "\xE4\xB8\xAD"}},
        WalkCase{"NT case flags: none, base, extension, both",
                 {WithCaseFlags(ShortEntry("FILE1   TXT"), 0x00),
                  WithCaseFlags(ShortEntry("FILE2   TXT"), 0x08),
                  WithCaseFlags(ShortEntry("FILE3   TXT"), 0x10),
                  WithCaseFlags(ShortEntry("FILE4   TXT"), 0x18),
                  WithCaseFlags(ShortEntry("\xD6\xD0"
                                           "A     TXT"),
                                0x18)},
                 {"FILE1.TXT", "file2.TXT", "FILE3.txt", "file4.txt",
                  std::string("\xE4\xB8\xAD") + "a.txt"}},
        WalkCase{"orphan long name: checksum of another entry",
                 Join({WrongChecksum(LongName(u"old name.txt", "NEW     TXT")),
                       LongName(u"kept.txt", "KEPT    TXT")}),
                 {"NEW.TXT", "kept.txt"}},
        WalkCase{"broken sequence gives the 8.3 name",
                 Join({WrongOrdinal(LongName(u"a name longer than 13.txt", "ANAME~1 TXT"), 1, 0x03),
                       LongName(u"next.txt", "NEXT    TXT")}),
                 {"ANAME~1.TXT", "next.txt"}},
        WalkCase{"long name of padding only gives the 8.3 name, with its case flags",
                 WithFlagsOnShort(LongName(u"\xFFFF\xFFFF", "DATA       "), 0x08),
                 {"data"}},
        WalkCase{"deleted set",
                 Join({{ShortEntry("KEEP    TXT")},
                       {Deleted(LongEntry(0x42, u"N")), Deleted(LongEntry(0x01, u"ABCDEFGHIJKLM")),
                        Deleted(ShortEntry("ABCDEF~1   "))},
                       {ShortEntry("ALSO    TXT")}}),
                 {"KEEP.TXT", "ALSO.TXT"}},
        WalkCase{"deleted short entry after an intact set",
                 Join({{LongEntry(0x41, u"gone.txt"), Deleted(ShortEntry("GONE    TXT"))}}),
                 {}},
        WalkCase{"volume label",
                 {ShortEntry("MY DISK    ", 0x08), ShortEntry("FILE    TXT")},
                 {"FILE.TXT"}},
        WalkCase{"dot entries",
                 {ShortEntry(".", 0x10), ShortEntry("..", 0x10), ShortEntry("SUB        ", 0x10)},
                 {"SUB"}},
        WalkCase{"empty directory", {}, {}},
        WalkCase{"set whose first entry is missing",
                 {LongEntry(0x01, u"Report 2011.d"), ShortEntry("REPORT~1DOC")},
                 {"REPORT~1.DOC"}},
        WalkCase{"entries in order",
                 Join({{ShortEntry("A       TXT")},
                       LongName(kReport, "REPORT~1DOC"),
                       {ShortEntry("C       TXT")}}),
                 {"A.TXT", "Report 2011.doc", "C.TXT"}}),
    CaseName<WalkCase>);

// Every field gets a different value, so a read from the wrong offset shows up as a mismatch.
TEST_F(DirEntryTest, DecodeCopiesTheShortEntryFields) {
  Entry e = ShortEntry("DATA    BIN", 0x21);
  e[13] = 150;
  Put32(e, 14, 0x5A215C63);
  // The access date has 16 bits and no time of day. It is expected in the upper half of a 32-bit
  // value with a zero time below it, hence 0x5A220000 further down.
  Put16(e, 18, 0x5A22);
  Put32(e, 22, 0x5A237BEF);
  Put16(e, 26, 0x0ABC);
  // The top bit is set, so a size that passed through a signed 32-bit value and was widened would
  // not compare equal.
  Put32(e, 28, 0xFFFFFFF0);
  Entry part = LongEntry(0x41, u"data.bin");
  part[13] = Checksum(e);
  const std::vector<Entry> entries = Join({{part}, {e}});
  const Bytes buffer = DirBuffer(entries);

  {
    DirEntry entry;
    entry.creation_hundredths = 7;  // what an earlier entry left must not stay
    entry.creation_time = 0x11111111;
    entry.access_date = 0x22222222;
    std::size_t index = 0;
    ASSERT_TRUE(DecodeEntry(buffer, index, NameRules{}, entry));
    // Decoding started at the long-name part, entry 0, and leaves the index on the short entry it
    // belongs to, not on the one after it.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(entry.name, "data.bin");
    EXPECT_EQ(entry.short_name, "DATA.BIN");
    EXPECT_EQ(entry.attributes, 0x21);
    EXPECT_EQ(entry.write_time, 0x5A237BEFu);
    EXPECT_EQ(entry.first_cluster, 0x0ABC);
    EXPECT_EQ(entry.size, 0xFFFFFFF0u);
    EXPECT_EQ(entry.creation_hundredths, 150);
    EXPECT_EQ(entry.creation_time, 0x5A215C63u);
    EXPECT_EQ(entry.access_date, 0x5A220000u);
  }
}

// What the code page's choice reads before any decoding: the stored bytes,
// and whether the name shown is a long name.
struct StoredCase {
  const char* title;
  std::vector<Entry> entries;  // the last one is the short entry
  bool has_long_name;
  // Base and extension without their blank padding, with a leading 05h already turned back into
  // E5h.
  ShortNameBytes bytes;
};

void PrintTo(const StoredCase& c, std::ostream* out) {
  *out << c.title;
}

class StoredNameTest : public DirEntryTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredNameTest, KeepsTheBytesAndTheLongNamesUse) {
  const StoredCase& c = GetParam();
  DirEntry entry;
  std::size_t index = 0;
  // The buffer is a temporary that ends with this statement, so the checks below rely on entry
  // holding the name bytes itself.
  ASSERT_TRUE(DecodeEntry(DirBuffer(c.entries), index, NameRules{}, entry));
  const Entry& short_entry = c.entries.back();
  // Compares with the raw entry, so a leading 05h must still be 05h here; the change to E5h is
  // expected only from ShortNameBytesOf.
  EXPECT_TRUE(std::equal(entry.stored_name.begin(), entry.stored_name.end(), short_entry.begin()));
  EXPECT_EQ(entry.has_long_name, c.has_long_name);
  EXPECT_EQ(ShortNameBytesOf(entry.stored_name), c.bytes);
}

// A long name counts as used only if it becomes the name shown: a set with a foreign checksum and
// a set spelling ".." both expect false. The stored bytes are the same in either case, and the
// lower-case flags do not touch them.
INSTANTIATE_TEST_SUITE_P(
    Entries, StoredNameTest,
    ::testing::Values(
        StoredCase{"short name",
                   {ShortEntry("\xD6\xD0\xCE\xC4    TXT")},
                   false,
                   {"\xD6\xD0\xCE\xC4", "TXT"}},
        StoredCase{"long name",
                   LongName(u"R\u00E9sum\u00E9.txt", "R\x82SUM\x82  TXT"),
                   true,
                   {"R\x82SUM\x82", "TXT"}},
        StoredCase{"set of another entry",
                   WrongChecksum(LongName(kReport, "REPORT~1DOC")),
                   false,
                   {"REPORT~1", "DOC"}},
        StoredCase{"unusable long name", LongName(u"..", "DOTS       "), false, {"DOTS", ""}},
        StoredCase{"05h stands for E5h",
                   {ShortEntry("\x05\xA6"
                               "AB    C  ")},
                   false,
                   {"\xE5\xA6"
                    "AB",
                    "C"}},
        StoredCase{"lower-case flags leave the bytes",
                   {WithCaseFlags(ShortEntry("README  TXT"), 0x18)},
                   false,
                   {"README", "TXT"}}),
    CaseName<StoredCase>);

// Damaged or cut-off sets: nothing is read outside the buffer, the end entry
// is never taken for a file, and a set whose count runs into the end entry or
// out of the buffer ends the walk of that buffer.
struct BoundCase {
  const char* title;
  std::vector<Entry> entries;
  // False leaves out the zero entry, so the buffer ends with its last listed entry.
  bool end_entry;
  std::vector<std::string> names;
};

void PrintTo(const BoundCase& c, std::ostream* out) {
  *out << c.title;
}

class BoundsTest : public DirEntryTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(BoundsTest, StaysInsideTheBuffer) {
  const BoundCase& c = GetParam();
  EXPECT_EQ(WalkBounded(DirBuffer(c.entries, c.end_entry)), c.names);
}

// The low six bits of a first part's ordinal say how far on the short entry lies. 0x45 at entry 1
// claims 5 parts and points to entry 6 of a buffer of 4, so the walk ends and even X.TXT is not
// given. 0x42 at entry 1 points to entry 3, which is the end entry. Parts without the 0x40 flag
// start no set; they are stray, and passing over them must still stop at the end entry or at the
// end of the buffer.
INSTANTIATE_TEST_SUITE_P(
    Damaged, BoundsTest,
    ::testing::Values(
        BoundCase{"count past the end entry",
                  {ShortEntry("FIRST   TXT"), LongEntry(0x45, u"x"), ShortEntry("X       TXT")},
                  true,
                  {"FIRST.TXT"}},
        BoundCase{"count lands on the end entry",
                  {ShortEntry("FIRST   TXT"), LongEntry(0x42, u"b"), LongEntry(0x01, u"a")},
                  true,
                  {"FIRST.TXT"}},
        BoundCase{"count past a buffer without end entry",
                  {ShortEntry("FIRST   TXT"), LongEntry(0x54, u"x"), LongEntry(0x01, u"a")},
                  false,
                  {"FIRST.TXT"}},
        BoundCase{"stray parts run into the end entry",
                  {Deleted(LongEntry(0x42, u"b")), LongEntry(0x02, u"b"), LongEntry(0x01, u"a")},
                  true,
                  {}},
        BoundCase{"stray parts run out of the buffer",
                  {ShortEntry("FIRST   TXT"), LongEntry(0x02, u"b"), LongEntry(0x01, u"a")},
                  false,
                  {"FIRST.TXT"}},
        BoundCase{"stray parts stop at an end marker",
                  [] {
                    // Only the first byte is zero; the attribute is still that of a long-name
                    // part. That byte alone has to end the walk, so STALE.TXT behind it must not
                    // appear.
                    Entry end_marker = LongEntry(0x01, u"a");
                    end_marker[0] = 0;
                    return std::vector<Entry>{Deleted(LongEntry(0x01, u"a")), end_marker,
                                              ShortEntry("STALE   TXT")};
                  }(),
                  true,
                  {}},
        BoundCase{"every entry in use, no end entry",
                  {ShortEntry("A       TXT"), ShortEntry("B       TXT")},
                  false,
                  {"A.TXT", "B.TXT"}},
        BoundCase{"only dot entries, no end entry",
                  {ShortEntry(".", 0x10), ShortEntry("..", 0x10)},
                  false,
                  {}}),
    CaseName<BoundCase>);

// Each cluster is walked on its own and nothing carries over. In the first, ordinal 0x42 at entry
// 1 points to entry 3, past the three entries there, so the walk ends. In the second, part 0x01
// comes without its flagged first entry, so the short entry gives its 8.3 name and the walk goes
// on to LAST.TXT.
TEST_F(DirEntryTest, SetSplitAcrossTwoClustersGivesTheShortName) {
  const std::vector<Entry> set = LongName(kReport, "REPORT~1DOC");
  const Bytes first = DirBuffer({ShortEntry("FIRST   TXT"), set[0]});
  const Bytes second = DirBuffer({set[1], set[2], ShortEntry("LAST    TXT")});
  EXPECT_EQ(WalkBounded(first), std::vector<std::string>{"FIRST.TXT"});
  EXPECT_EQ(WalkBounded(second), (std::vector<std::string>{"REPORT~1.DOC", "LAST.TXT"}));
}

TEST_F(DirEntryTest, PartialEntryAtTheEndIsNoEntry) {
  Bytes buffer = DirBuffer({ShortEntry("FIRST   TXT")}, false);
  const Entry partial = ShortEntry("HALF    TXT");
  // Makes 48 bytes, one whole entry and a half. With no end entry in between, only rounding the
  // size down to whole entries keeps the half from being decoded.
  buffer.insert(buffer.end(), partial.begin(), partial.begin() + 16);
  EXPECT_EQ(WalkBounded(buffer), std::vector<std::string>{"FIRST.TXT"});
}

TEST_F(DirEntryTest, DecodeReportsNothingLeftAtTheEnd) {
  const Bytes buffer = DirBuffer({ShortEntry("FIRST   TXT")});
  DirEntry entry;
  // Entry 1 is the end entry and 2 is just past the buffer. The two large values guard against a
  // 16-bit index: 0x10000 cut to 16 bits is 0 and would find FIRST.TXT again, as would 0xFFFF
  // after one step.
  for (const std::size_t start : std::initializer_list<std::size_t>{1, 2, 0xFFFF, 0x10000}) {
    // A fresh copy for each start, because DecodeEntry takes the index by reference and may move
    // it.
    std::size_t index = start;
    EXPECT_FALSE(DecodeEntry(buffer, index, NameRules{}, entry)) << "from entry " << start;
  }
  std::size_t index = 0;
  EXPECT_FALSE(DecodeEntry({}, index, NameRules{}, entry));
}

// Every pair of entries built from the bytes that steer the decoder, with and
// without an end entry, in both modes: each walk ends and stays in bounds.
TEST_F(DirEntryTest, EveryShortBufferStaysInBounds) {
  // Among these are the end mark, 05h, a dot, the deleted mark and the flag 0x40 with a count of
  // 0. 0x53, 0x54 and 0x55 claim 19, 20 and 21 parts, on both sides of the 20 that a name of 255
  // units needs.
  const std::uint8_t firsts[] = {0x00, 0x01, 0x05, 0x2E, 0x40, 0x41,
                                 0x42, 0x53, 0x54, 0x55, 0xE5, 0xFF};
  const std::uint8_t attrs[] = {0x0F, 0x08, 0x20};
  const auto make = [](std::uint8_t first, std::uint8_t attr) {
    Entry e = attr == 0x0F ? LongEntry(0x41, u"x") : ShortEntry("NAME    TXT", attr);
    // Replaces the ordinal or the first name character last, so each first byte is tried with each
    // kind of entry.
    e[0] = first;
    return e;
  };
  std::vector<Entry> entries;
  for (const std::uint8_t first : firsts) {
    for (const std::uint8_t attr : attrs) entries.push_back(make(first, attr));
  }
  // 12 first bytes and 3 attributes make 36 entries, so 36 x 36 pairs, with and without an end
  // entry, give 2592 buffers, each walked twice.
  for (const Entry& one : entries) {
    for (const Entry& two : entries) {
      for (const bool end : {true, false}) {
        // The braces turn the bytes into int; streamed as std::uint8_t they would print as
        // characters, not as hex numbers.
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "entries " << int{one[0]} << "/" << int{one[11]} << ", "
                     << int{two[0]} << "/" << int{two[11]} << (end ? " + end" : ""));
        // The names are not compared with a table here. The check is the one inside WalkBounded,
        // that both walks agree, and that the call returns at all.
        WalkBounded(DirBuffer({one, two}, end));
      }
    }
  }
}

}  // namespace

}  // namespace kestra
