// Disks whose 8.3 names are written byte for byte (mtools would mangle
// double-byte short names and make aliases of its own), read with the code
// page chosen from their own names and the locale: every name must come out
// as it was meant, under every locale named for that disk.
#include "fat/code_page_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "disk/byte_source.h"
#include "fat/fat_volume.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"
#include "text/locale_code_page.h"
#include "text/unicode_names.h"

namespace kestra {

namespace {

// One entry as written, and its 8.3 name as it must read.
struct RawName {
  std::string base;  // as stored, without the blanks
  std::string extension;
  std::u16string long_name;  // empty: none
  std::string short_utf8;    // "NAME.EXT" decoded
  bool in_sub = false;       // in SUB rather than the root
};

struct Disk {
  const char* title;
  std::vector<RawName> names;
  std::vector<const char*> locales;
};

// The 11 bytes as stored: base and extension padded with blanks.
std::string Name11(std::string base, std::string extension) {
  base.resize(8, ' ');
  extension.resize(3, ' ');
  return base + extension;
}

// text as a test's name: letters and digits, "_" for anything else.
std::string Identifier(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return text;
}

// What a listing shows of an entry: its path and its 8.3 name.
using Shown = std::pair<std::string, std::string>;

class ShownNames : public WalkEvents {
 public:
  std::vector<Shown> shown;
  std::vector<ProblemReport> problems;

  void Step(double) override {}
  void Listed(const EntryReport& entry) override {
    shown.emplace_back(entry.image_path, entry.short_name);
  }
  void DirectoryStarted(const EntryReport&, const std::string&) override {}
  void FileStarted(const EntryReport&, const std::string&) override {}
  void FileFinished(const EntryReport&) override {}
  void ProblemFound(const ProblemReport& problem) override { problems.push_back(problem); }
};

// A formatted image with an (ASCII) directory SUB, its bytes loaded.
class RawImageTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SKIP_WITHOUT_MTOOLS();
    ASSERT_TRUE(MakeImage(image_, "1440"));
    ASSERT_TRUE(MakeImageDir(image_, "::SUB"));
    geometry_ = ReadGeometry(image_);
    const std::uint32_t sub_entry = FindShortEntry(image_, "SUB        ");
    ASSERT_NE(sub_entry, 0u);
    sub_cluster_ = EntryCluster(image_, sub_entry);
  }

  void AddEntries(const std::vector<RawDirEntry>& entries, bool in_sub) {
    const bool added =
        in_sub ? AddRawEntries(image_, ClusterStart(geometry_, sub_cluster_),
                               geometry_.cluster_bytes, entries)
               : AddRawEntries(image_, geometry_.root_offset, geometry_.root_bytes, entries);
    ASSERT_TRUE(added);
  }

  // Reads the image as it stands now.
  void Load() {
    bytes_ = ReadImageBytes(image_, 0, 1474560);
    source_.emplace(bytes_);
    params_ = IsUncompressedImg(*source_);
    ASSERT_TRUE(params_.has_value());
  }

  std::optional<CodePageChoice> Choose(const char* locale) {
    return DiskCodePage(*source_, *params_, LocaleCodePage("", "", locale));
  }

  ShownNames List(const CodePage& code_page) {
    ShownNames names;
    EXPECT_TRUE(ListImage(*source_, *params_, NameRules{code_page}, names));
    return names;
  }

  std::optional<FatVolume> Volume() { return FatVolume::Open(*source_, *params_); }

  std::string image_ = "disk.img";
  ImageGeometry geometry_;
  std::uint16_t sub_cluster_ = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<MemorySource> source_;
  std::optional<BootParamBlock> params_;
};

// --- the disks and their locales --------------------------------------------

const std::vector<Disk>& Disks() {
  static const std::vector<Disk> disks = {
      {"cp936_gb2312_without_long_names",
       {{"\xD6\xD0\xCE\xC4\xD7\xCA\xC1\xCF", "TXT", u"", "中文资料.TXT"},
        {"\xD6\xD0\xCE\xC4"
         "AB",
         "TXT", u"", "中文AB.TXT"},
        // A first byte E5h is stored as 05h.
        {"\x05\xA6\xD6\xD0", "DOC", u"", "濡中.DOC"},
        {"README", "TXT", u"", "README.TXT"},
        {"\xCB\xB5\xC3\xF7", "", u"", "说明", true}},
       {"zh_CN.UTF-8", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}},
      {"cp437_cp850_accents_without_long_names",
       {{"\x8ERGER", "", u"", "ÄRGER"},
        {"R\x82SUM\x82", "TXT", u"", "RéSUMé.TXT"},
        {"\x9A"
         "BER",
         "TXT", u"", "ÜBER.TXT", true}},
       {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}},
      // As Windows writes them: the long name in capitals where it fits 8.3,
      // numbered where it does not; beside them names DOS wrote.
      {"cp850_aliases_of_long_names",
       {{"\xE8\xE0R", "TXT", u"Þór.txt", "ÞÓR.TXT"},
        {"\x8ERGER", "DOC", u"Ärger.doc", "ÄRGER.DOC", true},
        {"\x92R\x9DSK\x9D~1", "TXT", u"Ærøskøbing.txt", "ÆRØSKØ~1.TXT"},
        {"\x9DRE", "TXT", u"", "ØRE.TXT"},
        {"F\xD2TE", "TXT", u"", "FÊTE.TXT", true}},
       {"zh_CN.UTF-8", "C.UTF-8"}},
      {"cp866",
       {{"\x8E\x92\x97\xF0\x92", "TXT", u"", "ОТЧЁТ.TXT"},
        {"\x84\x80\x8D\x8D\x9B\x85", "TXT", u"Данные.txt", "ДАННЫЕ.TXT"},
        {"\x8E\x92\x97\xF0\x92\x87~1", "TXT", u"Отчёт за год.txt", "ОТЧЁТЗ~1.TXT", true},
        {"\xAE\xE2\xE7\xF1\xE2", "TXT", u"", "отчёт.TXT", true}},
       {"ru_RU.UTF-8"}},
      {"cp932",
       {{"\x93\xFA\x96{\x8C\xEA", "TXT", u"", "日本語.TXT"},
        {"\xC3\xBD\xC4", "", u"", "ﾃｽﾄ"},
        {"\x8E\x91\x97\xBF", "DOC", u"", "資料.DOC", true}},
       {"ja_JP.UTF-8"}},
      // Every byte pairs into GB2312's block as well: the locale keeps it.
      {"big5",
       {{"\xB4\xFA\xB8\xD5", "TXT", u"", "測試.TXT"},
        {"\xBA\xF4\xB8\xF4", "", u"", "網路"},
        {"\xBC\xC6\xBE\xC7", "DOC", u"", "數學.DOC", true}},
       {"zh_TW.UTF-8"}},
  };
  return disks;
}

struct DiskUnderLocale {
  const Disk* disk;
  const char* locale;
};

}  // namespace

void PrintTo(const ShortNameBytes& name, std::ostream* os) {
  *os << '"' << name.base << "\" \"" << name.extension << '"';
}
void PrintTo(const AliasedName& entry, std::ostream* os) {
  PrintTo(entry.alias, os);
  *os << " for \"" << entry.long_name << '"';
}

namespace {

void PrintTo(const DiskUnderLocale& c, std::ostream* os) {
  *os << c.disk->title << " under " << c.locale;
}

std::vector<DiskUnderLocale> EveryDiskUnderItsLocales() {
  std::vector<DiskUnderLocale> cases;
  for (const Disk& disk : Disks()) {
    for (const char* locale : disk.locales) cases.push_back({&disk, locale});
  }
  return cases;
}

std::string CaseTitle(const ::testing::TestParamInfo<DiskUnderLocale>& info) {
  return Identifier(std::string(info.param.disk->title) + "_under_" + info.param.locale);
}

class DiskCodePageTest : public RawImageTest,
                         public ::testing::WithParamInterface<DiskUnderLocale> {};

TEST_P(DiskCodePageTest, NamesComeOutAsWritten) {
  const Disk& disk = *GetParam().disk;
  std::vector<Shown> expected = {{"SUB", "SUB"}};
  for (const bool in_sub : {false, true}) {
    std::vector<RawDirEntry> entries;
    for (const RawName& name : disk.names) {
      if (name.in_sub != in_sub) continue;
      entries.push_back({Name11(name.base, name.extension), name.long_name});
      const std::string shown = name.long_name.empty()
                                    ? name.short_utf8
                                    : Utf8FromUtf16(std::vector<std::uint16_t>(
                                          name.long_name.begin(), name.long_name.end()));
      expected.emplace_back((in_sub ? "SUB/" : "") + shown, name.short_utf8);
    }
    AddEntries(entries, in_sub);
  }
  Load();
  const std::optional<CodePageChoice> choice = Choose(GetParam().locale);
  ASSERT_TRUE(choice.has_value());
  EXPECT_FALSE(choice->undecodable) << choice->code_page.name;
  ShownNames listed = List(choice->code_page);
  std::sort(listed.shown.begin(), listed.shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed.shown, expected)
      << "read as " << choice->code_page.name << " under LANG=" << GetParam().locale;
  EXPECT_TRUE(listed.problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Locales, DiskCodePageTest, ::testing::ValuesIn(EveryDiskUnderItsLocales()),
                         CaseTitle);

// --- as mtools writes them ----------------------------------------------------

class MtoolsDiskTest : public RawImageTest, public ::testing::WithParamInterface<const char*> {};

// mtools writes short names and aliases in its code page 850, the lower-case
// été.txt as a short name alone: the alias of Þór.txt, Þ being in no other
// page of the table, says CP850 whatever the locale.
TEST_P(MtoolsDiskTest, ReadsInMtoolsCodePage) {
  for (const char* name : {"Þór.txt", "Ärger.doc", "été.txt"}) {
    WriteFile(std::string("src/") + name, "x");
    ASSERT_TRUE(CopyIntoImage(image_, (Dir() / "src" / name).string()));
  }
  Load();
  const std::optional<CodePageChoice> choice = Choose(GetParam());
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->code_page.name, "CP850");
  EXPECT_EQ(choice->basis, CodePageBasis::kLongNames);
  std::vector<std::string> short_names;
  for (const Shown& shown : List(choice->code_page).shown) short_names.push_back(shown.second);
  std::sort(short_names.begin(), short_names.end());
  EXPECT_EQ(short_names, (std::vector<std::string>{"SUB", "ÄRGER.DOC", "ÉTÉ.TXT", "ÞÓR.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Locales, MtoolsDiskTest,
                         ::testing::Values("zh_CN.UTF-8", "C.UTF-8", "ja_JP.UTF-8", "ru_RU.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& locale) {
                           return Identifier(locale.param);
                         });

// --- damaged disks ------------------------------------------------------------

using EvidenceTest = RawImageTest;

// SUB's chain loops back to itself, and it holds a directory entry pointing
// back at SUB and one at the root: the gathering ends, each name once (of
// ASCII names none is kept).
TEST_F(EvidenceTest, LoopingDirectoriesAreReadOnce) {
  AddEntries({{Name11("LOOP", ""), u"", 0x10, sub_cluster_},
              {Name11("ROOT", ""), u"", 0x10, 0},
              {Name11("\xD6\xD0\xCE\xC4", "TXT"), u"", 0x20, 0}},
             true);
  SetFatEntry(image_, sub_cluster_, sub_cluster_);
  Load();
  const std::optional<FatVolume> volume = Volume();
  ASSERT_TRUE(volume.has_value());
  const CodePageEvidence evidence = GatherCodePageEvidence(*volume);
  EXPECT_EQ(evidence.short_names, (std::vector<ShortNameBytes>{{"\xD6\xD0\xCE\xC4", "TXT"}}));
  EXPECT_EQ(DiskCodePage(*volume, CodePage{"CP437"}).code_page.name, "CP936");
}

// An alias of ASCII fits every page and is left out.
TEST_F(EvidenceTest, AliasesComeWithTheirLongNames) {
  AddEntries({{Name11("\xE8\xE0R", "TXT"), u"Þór.txt"},
              {Name11("LONGNA~1", "TXT"), u"A long name of thirty letters.txt"}},
             false);
  Load();
  const std::optional<FatVolume> volume = Volume();
  ASSERT_TRUE(volume.has_value());
  const CodePageEvidence evidence = GatherCodePageEvidence(*volume);
  EXPECT_EQ(evidence.aliased, (std::vector<AliasedName>{{{"\xE8\xE0R", "TXT"}, "Þór.txt"}}));
  EXPECT_EQ(evidence.short_names, (std::vector<ShortNameBytes>{{"\xE8\xE0R", "TXT"}}));
}

// The bytes a chosen page cannot read are told, and pass through unchanged.
TEST_F(EvidenceTest, LeftoverBytesAreTold) {
  AddEntries({{Name11("\xD6\xD0\xFF", "TXT"), u""}}, false);
  Load();
  const std::optional<CodePageChoice> choice = Choose("zh_CN.UTF-8");
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->code_page.name, "CP936");
  EXPECT_TRUE(choice->undecodable);
  const ShownNames listed = List(choice->code_page);
  EXPECT_NE(std::find(listed.shown.begin(), listed.shown.end(), Shown{"中\xFF.TXT", "中\xFF.TXT"}),
            listed.shown.end());
}

TEST(DiskCodePage, ImpossibleLayoutGivesNone) {
  const std::vector<std::uint8_t> bytes(512, 0);
  MemorySource source(bytes);
  BootParamBlock params;
  params.BytesPerSector = 512;
  params.SectorsPerCluster = 0;
  EXPECT_FALSE(DiskCodePage(source, params, CodePage{"CP437"}).has_value());
}

}  // namespace

}  // namespace kestra
