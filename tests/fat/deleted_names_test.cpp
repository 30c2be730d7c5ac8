// The names of deleted entries, decoded from directory buffers written byte
// for byte: each long-name part has lost its sequence number and the short
// entry its first byte, and what comes back is only what the bytes prove.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fat/deleted_entries.h"
#include "fat/fat_volume.h"
#include "tests/support/image_builder.h"

namespace kestra {

namespace {

// One deleted name as written, and what must come back of it.
struct DeletedNameCase {
  const char* title;
  const char* code_page;
  // Entries written before the deleted one, deleted too (strays of older names).
  std::vector<RawDirEntry> before;
  RawDirEntry entry;
  std::uint8_t case_flags;  // byte 12 of the short entry
  std::string name;
  std::string short_name;
  NameSource source;
  bool short_name_whole;
};

void PrintTo(const DeletedNameCase& c, std::ostream* os) {
  *os << c.title;
}

std::vector<std::uint8_t> Deleted(std::vector<std::uint8_t> entries) {
  for (std::size_t at = 0; at < entries.size(); at += kDirEntryBytes) entries[at] = 0xE5;
  return entries;
}

class DeletedNameTest : public ::testing::TestWithParam<DeletedNameCase> {};

TEST_P(DeletedNameTest, ComesBackAsTheBytesProve) {
  const DeletedNameCase& c = GetParam();
  std::vector<std::uint8_t> buffer;
  for (const RawDirEntry& entry : c.before) {
    const std::vector<std::uint8_t> bytes = Deleted(EncodeDirEntry(entry));
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> bytes = Deleted(EncodeDirEntry(c.entry));
  bytes[bytes.size() - kDirEntryBytes + 12] = c.case_flags;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  const auto short_index = static_cast<std::uint32_t>(buffer.size() / kDirEntryBytes - 1);
  buffer.resize(buffer.size() + kDirEntryBytes, 0);

  DeletedNameDecoder decoder(NameRules{CodePage{c.code_page}});
  const DeletedEntry deleted = decoder.Decode(buffer, short_index);
  EXPECT_EQ(deleted.entry.name, c.name);
  EXPECT_EQ(deleted.entry.short_name, c.short_name);
  EXPECT_EQ(deleted.name_source, c.source);
  EXPECT_EQ(deleted.short_name_whole, c.short_name_whole);
  EXPECT_EQ(deleted.entry.has_long_name, c.source == NameSource::kLongName);
  EXPECT_EQ(deleted.index, short_index);
}

const std::vector<DeletedNameCase> kNameCases = {
    {"short_name_only",
     "CP850",
     {},
     {"REPORT  DOC", u""},
     0,
     "_EPORT.DOC",
     "_EPORT.DOC",
     NameSource::kUnknown,
     false},
    {"short_name_in_lower_case_by_the_nt_flags",
     "CP850",
     {},
     {"A       TXT", u""},
     0x18,
     "_.txt",
     "_.TXT",
     NameSource::kUnknown,
     false},
    {"alias_of_a_long_name",
     "CP850",
     {},
     {"REPORT~1DOC", u"Report draft.doc"},
     0,
     "Report draft.doc",
     "REPORT~1.DOC",
     NameSource::kLongName,
     true},
    {"long_name_of_three_parts",
     "CP850",
     {},
     {"ARATHE~1TXT", u"A rather long name for three parts.txt"},
     0,
     "A rather long name for three parts.txt",
     "ARATHE~1.TXT",
     NameSource::kLongName,
     true},
    // 26 units fill both parts: no end mark, the extension vouches for it.
    {"long_name_filling_its_parts",
     "CP850",
     {},
     {"ABCDEF~1TXT", u"abcdefghijklmnopqrstuv.txt"},
     0,
     "abcdefghijklmnopqrstuv.txt",
     "ABCDEF~1.TXT",
     NameSource::kLongName,
     true},
    {"accented_first_letter_in_capitals",
     "CP850",
     {},
     {"\x90LAN    TXT", u"élan.txt"},
     0,
     "élan.txt",
     "ÉLAN.TXT",
     NameSource::kLongName,
     true},
    // A first character E5h is stored as 05h.
    {"first_character_stored_as_05",
     "CP850",
     {},
     {"\x05NNE    TXT", u"Õnne.txt"},
     0,
     "Õnne.txt",
     "ÕNNE.TXT",
     NameSource::kLongName,
     true},
    // The checksum gives "E", the long name "É": the long name stays, the
    // first 8.3 character is not proven.
    {"alias_that_dropped_the_accent",
     "CP850",
     {},
     {"ELAN    TXT", u"élan.txt"},
     0,
     "élan.txt",
     "_LAN.TXT",
     NameSource::kLongName,
     false},
    {"first_character_8_3_names_cannot_hold",
     "CP850",
     {},
     {"_PLUS   TXT", u"+plus.txt"},
     0,
     "+plus.txt",
     "_PLUS.TXT",
     NameSource::kLongName,
     false},
    // The checksum gives "r", which no 8.3 name holds: the set is not its own.
    {"lower_case_first_byte_is_no_8_3_name",
     "CP850",
     {},
     {"rEPORT  DOC", u"report.doc"},
     0,
     "_EPORT.DOC",
     "_EPORT.DOC",
     NameSource::kUnknown,
     false},
    {"cyrillic_long_name_in_cp866",
     "CP866",
     {},
     {"\x8E\x92\x97\xF0\x92\x87~1TXT", u"Отчёт за год.txt"},
     0,
     "Отчёт за год.txt",
     "ОТЧЁТЗ~1.TXT",
     NameSource::kLongName,
     true},
    {"double_byte_first_character",
     "CP936",
     {},
     {"\xB1\xA8\xB8\xE6    TXT", u"报告.txt"},
     0,
     "报告.txt",
     "报告.TXT",
     NameSource::kLongName,
     true},
    // The alias is not the long name in this page: "_" for the lead byte,
    // and its trail byte alone is no character either.
    {"double_byte_name_without_long_name",
     "CP936",
     {},
     {"\xB1\xA8\xB8\xE6    TXT", u""},
     0,
     "__告.TXT",
     "__告.TXT",
     NameSource::kUnknown,
     false},
    {"single_byte_first_before_double_bytes",
     "CP936",
     {},
     {"A\xB1\xA8     TXT", u""},
     0,
     "_报.TXT",
     "_报.TXT",
     NameSource::kUnknown,
     false},
    {"mtools_alias_of_a_chinese_name",
     "CP850",
     {},
     {"____    DOC", u"报告草稿.doc"},
     0,
     "报告草稿.doc",
     "____.DOC",
     NameSource::kLongName,
     false},
    // The later parts were written over by another entry: the nearest part still
    // gives the first character, but the long name is cut short.
    {"long_name_cut_by_reused_entries",
     "CP850",
     {{"NEW     TXT", u""}},
     {"ALONGF~1TXT", u"A long file n"},
     0,
     "ALONGF~1.TXT",
     "ALONGF~1.TXT",
     NameSource::kLongNameFirstCharacter,
     true},
    {"dot_dot_long_name_is_not_used",
     "CP850",
     {},
     {"DOTDOT  TXT", u".."},
     0,
     "_OTDOT.TXT",
     "_OTDOT.TXT",
     NameSource::kUnknown,
     false},
};

INSTANTIATE_TEST_SUITE_P(Names, DeletedNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& test) { return std::string(test.param.title); });

// A stray part of an older name right before a short entry: the checksum
// matches as it always does for some first byte, but neither the first
// character nor the extension agree.
TEST(DeletedNameSets, StrayPartRightBeforeAShortEntryIsNotItsName) {
  std::vector<std::uint8_t> older = Deleted(EncodeDirEntry({"OLDERN~1DOC", u"Older name.doc"}));
  older.resize(kDirEntryBytes);  // the part alone
  const std::vector<std::uint8_t> entry = Deleted(EncodeDirEntry({"NEW     TXT", u""}));
  std::vector<std::uint8_t> buffer = older;
  buffer.insert(buffer.end(), entry.begin(), entry.end());
  buffer.resize(buffer.size() + kDirEntryBytes, 0);
  DeletedNameDecoder decoder(NameRules{CodePage{"CP850"}});
  const DeletedEntry deleted = decoder.Decode(buffer, 1);
  EXPECT_EQ(deleted.entry.name, "_EW.TXT");
  EXPECT_EQ(deleted.name_source, NameSource::kUnknown);
}

// More deleted parts with one checksum than any name has: the set stops at
// 20, and the name is what those give or the 8.3 name, never a read past them.
TEST(DeletedNameSets, TwentyPartsAtMost) {
  const std::vector<std::uint8_t> one =
      Deleted(EncodeDirEntry({"ABCDEF~1TXT", u"abcdefghijklm"}));  // one full part
  std::vector<std::uint8_t> buffer;
  for (int i = 0; i < 30; ++i) buffer.insert(buffer.end(), one.begin(), one.begin() + 32);
  buffer.insert(buffer.end(), one.end() - 32, one.end());
  buffer.resize(buffer.size() + kDirEntryBytes, 0);
  DeletedNameDecoder decoder(NameRules{CodePage{"CP850"}});
  const DeletedEntry deleted = decoder.Decode(buffer, 30);
  EXPECT_EQ(deleted.entry.short_name, "ABCDEF~1.TXT");
  // 20 parts of the same 13 units and no extension: the alias's ".TXT"
  // does not agree, so the 8.3 name it is.
  EXPECT_EQ(deleted.entry.name, "ABCDEF~1.TXT");
  EXPECT_EQ(deleted.name_source, NameSource::kLongNameFirstCharacter);
}

}  // namespace

}  // namespace kestra
