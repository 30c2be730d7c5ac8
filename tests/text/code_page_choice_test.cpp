/*
 * Checks how a DOS code page is chosen for a disk's short names, first from the locale variables
 * alone, then from the names on the disk. Each table row becomes one test. A disk row puts its
 * names into a CodePageEvidence, hands that to ChooseCodePage with the page LocaleCodePage gives
 * for the row's locale, and compares the chosen page, the basis for it and whether some name stays
 * undecodable.
 */
#include "text/code_page_choice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "text/iconv_text.h"
#include "text/locale_code_page.h"

namespace kestra {

namespace {

// What the locales give for Traditional Chinese on this system's iconv.
std::string Traditional() {
  // The result depends on which names iconv knows, so the expected values call this instead of
  // naming a page; a fixed CP950 would fail where iconv lacks it.
  return KnownCharacterSet("CP950") ? "CP950" : "BIG5";
}

// --- the locale's code page --------------------------------------------------

struct LocaleCase {
  const char* title;
  const char* locale;
  // A string of its own, because Traditional() returns a temporary that a pointer would outlive.
  std::string code_page;
};

// GoogleTest finds this by argument-dependent lookup and shows the locale of a failing row, where
// it would otherwise print the struct's raw bytes.
void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << c.locale;
}

class LocaleCodePageTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleCodePageTest, GivesTheLanguagesDosCodePage) {
  EXPECT_EQ(LocaleCodePage("", "", GetParam().locale).name, GetParam().code_page)
      << "LANG=" << GetParam().locale;
}

// The part after the dot does not count: zh_SG.GBK and en_GB.ISO-8859-1 give what their language
// gives. The territory matters for Chinese, where TW, HK and MO take Traditional() while CN, SG
// and a bare zh take CP936. A language without a page of its own, such as eo, falls back to CP437,
// as do C and POSIX.
INSTANTIATE_TEST_SUITE_P(
    Languages, LocaleCodePageTest,
    ::testing::Values(
        LocaleCase{"zh_CN", "zh_CN.UTF-8", "CP936"}, LocaleCase{"zh_SG", "zh_SG.GBK", "CP936"},
        LocaleCase{"bare_zh", "zh", "CP936"}, LocaleCase{"zh_TW", "zh_TW.UTF-8", Traditional()},
        LocaleCase{"zh_HK", "zh_HK.BIG5-HKSCS", Traditional()},
        LocaleCase{"zh_MO", "zh_MO.UTF-8", Traditional()},
        LocaleCase{"ja_JP", "ja_JP.UTF-8", "CP932"}, LocaleCase{"bare_ja", "ja", "CP932"},
        LocaleCase{"ko_KR", "ko_KR.EUC-KR", "CP949"}, LocaleCase{"ru_RU", "ru_RU.UTF-8", "CP866"},
        LocaleCase{"uk_UA", "uk_UA.UTF-8", "CP866"}, LocaleCase{"be_BY", "be_BY.UTF-8", "CP866"},
        LocaleCase{"bg_BG", "bg_BG.UTF-8", "CP866"}, LocaleCase{"el_GR", "el_GR.UTF-8", "CP737"},
        LocaleCase{"tr_TR", "tr_TR.UTF-8", "CP857"}, LocaleCase{"he_IL", "he_IL.UTF-8", "CP862"},
        LocaleCase{"pl_PL", "pl_PL.UTF-8", "CP852"}, LocaleCase{"cs_CZ", "cs_CZ.UTF-8", "CP852"},
        LocaleCase{"hu_HU", "hu_HU.UTF-8", "CP852"}, LocaleCase{"sk_SK", "sk_SK.UTF-8", "CP852"},
        LocaleCase{"sl_SI", "sl_SI.UTF-8", "CP852"}, LocaleCase{"hr_HR", "hr_HR.UTF-8", "CP852"},
        LocaleCase{"ro_RO", "ro_RO.UTF-8", "CP852"}, LocaleCase{"de_DE", "de_DE.UTF-8", "CP850"},
        LocaleCase{"de_AT_euro", "de_AT@euro", "CP850"}, LocaleCase{"bare_de", "de", "CP850"},
        LocaleCase{"fr_FR", "fr_FR.UTF-8", "CP850"}, LocaleCase{"es_ES", "es_ES.UTF-8", "CP850"},
        LocaleCase{"it_IT", "it_IT.UTF-8", "CP850"}, LocaleCase{"pt_BR", "pt_BR.UTF-8", "CP850"},
        LocaleCase{"nl_NL", "nl_NL.UTF-8", "CP850"}, LocaleCase{"sv_SE", "sv_SE.UTF-8", "CP850"},
        LocaleCase{"da_DK", "da_DK.UTF-8", "CP850"}, LocaleCase{"no_NO", "no_NO.UTF-8", "CP850"},
        LocaleCase{"nb_NO", "nb_NO.UTF-8", "CP850"}, LocaleCase{"nn_NO", "nn_NO.UTF-8", "CP850"},
        LocaleCase{"fi_FI", "fi_FI.UTF-8", "CP850"}, LocaleCase{"is_IS", "is_IS.UTF-8", "CP850"},
        LocaleCase{"ca_ES", "ca_ES.UTF-8", "CP850"}, LocaleCase{"eu_ES", "eu_ES.UTF-8", "CP850"},
        LocaleCase{"gl_ES", "gl_ES.UTF-8", "CP850"}, LocaleCase{"en_US", "en_US.UTF-8", "CP437"},
        LocaleCase{"en_GB", "en_GB.ISO-8859-1", "CP437"}, LocaleCase{"C", "C", "CP437"},
        LocaleCase{"C_UTF_8", "C.UTF-8", "CP437"}, LocaleCase{"POSIX", "POSIX", "CP437"},
        LocaleCase{"other_language", "eo.UTF-8", "CP437"},
        // The language is not "de" or "zh" unless it is the whole part
        // before "_", "." or "@".
        LocaleCase{"longer_language", "dex_DE.UTF-8", "CP437"},
        LocaleCase{"zh_lookalike", "zhx_TW.UTF-8", "CP437"},
        LocaleCase{"case_folded", "DE_de.UTF-8", "CP850"},
        LocaleCase{"territory_case_folded", "zh_tw.UTF-8", Traditional()}),
    CaseName<LocaleCase>);

struct PriorityCase {
  const char* title;
  // The three values stand in the order LocaleCodePage takes them, which is also their rank; an
  // empty string counts as unset.
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  std::string code_page;
};

class LocalePriorityTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(LocalePriorityTest, FirstNonEmptyValueWins) {
  const PriorityCase& c = GetParam();
  EXPECT_EQ(LocaleCodePage(c.lc_all, c.lc_ctype, c.lang).name, c.code_page);
}

// Where several variables are set they name different languages, so the page tells which one won:
// CP850 for German, CP866 for Russian, CP932 for Japanese. In the last row C is not empty and ends
// the search, so the result is CP437 although LANG is Chinese.
INSTANTIATE_TEST_SUITE_P(
    Variables, LocalePriorityTest,
    ::testing::Values(PriorityCase{"none_set", "", "", "", "CP437"},
                      PriorityCase{"lc_all_first", "de_DE.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8",
                                   "CP850"},
                      PriorityCase{"lc_ctype_second", "", "ru_RU.UTF-8", "ja_JP.UTF-8", "CP866"},
                      PriorityCase{"lang_last", "", "", "ja_JP.UTF-8", "CP932"},
                      PriorityCase{"lc_all_C_is_a_value", "C", "", "zh_CN.UTF-8", "CP437"}),
    CaseName<PriorityCase>);

// Compares the whole list, so a page added, dropped, repeated or moved fails here. This order does
// not settle ties: CP857 and CP852 stand before CP850, yet the row
// alias_of_several_pages_elsewhere_takes_the_first expects CP850.
TEST(DosCodePages, AreTheLocaleTablesOrder) {
  std::vector<std::string> names;
  for (const CodePage& page : DosCodePages()) names.push_back(page.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"CP936", Traditional(), "CP932", "CP949", "CP866", "CP737",
                                      "CP857", "CP862", "CP852", "CP850", "CP437"}));
}

// Every page the locales give is one iconv reads, so a name never passes
// through undecoded for want of a converter.
TEST(DosCodePages, AreKnownToIconv) {
  for (const CodePage& page : DosCodePages()) {
    EXPECT_TRUE(ShortNameDecoder(page).Known()) << page.name;
  }
}

// --- the disk's evidence -----------------------------------------------------

struct ChoiceCase {
  const char* title;
  std::vector<ShortNameBytes> plain;  // short names without long names
  std::vector<AliasedName> aliased;   // long names and their aliases
  const char* locale;
  std::string code_page;
  // Checked apart from the page, because two routes can end at the same one:
  // gb2312_names_under_zh_CN expects CP936, the locale's own page, but on the basis kGb2312.
  CodePageBasis basis;
  // True where a short name holds bytes the chosen page cannot read. B4 FA B8 under zh_TW leaves
  // B8 without a second byte; the page is chosen all the same, and this flag reports the rest.
  bool undecodable = false;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.title << " under " << c.locale;
}

class ChooseCodePageTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseCodePageTest, ChoosesFromTheDiskThenTheLocale) {
  const ChoiceCase& c = GetParam();
  CodePageEvidence evidence;
  evidence.short_names = c.plain;
  // An alias is a short name as well, so it goes into both lists: here among the names a page has
  // to read, below as evidence together with its long name.
  for (const AliasedName& entry : c.aliased) evidence.short_names.push_back(entry.alias);
  evidence.aliased = c.aliased;
  const CodePageChoice choice = ChooseCodePage(evidence, LocaleCodePage("", "", c.locale));
  EXPECT_EQ(choice.code_page.name, c.code_page) << "LANG=" << c.locale;
  EXPECT_EQ(choice.basis, c.basis);
  EXPECT_EQ(choice.undecodable, c.undecodable);
}

// Plain ASCII reads the same in these pages, so this name adds no evidence, and in
// gb2312_names_under_C it does not stop the Chinese names beside it from deciding.
const ShortNameBytes kReadme{"README", "TXT"};
// D6 D0 and CE C4 are two whole GB2312 pairs. They give CP936 under C, de and zh_CN, but one
// further name that ends in an unpaired D6 sends the choice back to the locale.
const ShortNameBytes kGb2312Names{"\xD6\xD0\xCE\xC4", "TXT"};     // 中文.TXT
// These bytes are valid GB2312 pairs too, so by themselves they cannot be told from Chinese. The
// Korean locale reads them and keeps CP949; under C the GB2312 rule takes them and CP936 is
// expected.
const ShortNameBytes kHangul{"\xC7\xD1\xB1\xDB", "TXT"};          // 한글.TXT in CP949
// B4 FA and B8 D5 are whole pairs in both BIG5 and GB2312, so the locale makes the difference:
// zh_TW keeps its own page, C gives CP936.
const ShortNameBytes kBig5LikeGb2312{"\xB4\xFA\xB8\xD5", "TXT"};  // 測試.TXT in BIG5
// An alias normally holds the long name in capitals, so E8 E0 R stands for ÞÓR and matches Þór.
// That gives CP850 even under zh_CN, and even beside kGb2312Names, whose bytes alone would give
// CP936.
const AliasedName kThorCp850{{"\xE8\xE0R", "TXT"}, "Þór.txt"};    // Þ only in CP850
// D1 ED R stands for ÐÝR. With kThorCp850 it makes two aliases for CP850 against the one for CP866
// in kDataCp866, so CP850 wins although it does not explain all three.
const AliasedName kDyrCp850{{"\xD1\xEDR", "TXT"}, "Ðýr.txt"};     // Ð Ý only in CP850
// 8E is Ä in CP437, CP850, CP852 and CP857, so this alias narrows the choice without settling it.
// The locale's page is taken when it is among them: CP850 for de, CP437 for C. With kThorCp850
// added, CP850 alone remains, even under C.
const AliasedName kArgerCp850{{"\x8ERGER", "DOC"}, "Ärger.doc"};  // Ä at 8Eh in several
// The six bytes spell ДАННЫЕ in CP866. CP437, the page for C, has other characters there, so the
// long name overrules the locale.
const AliasedName kDataCp866{{"\x84\x80\x8D\x8D\x9B\x85", "TXT"}, "Данные.txt"};

// Aliases that match their long names outrank the rest, whatever the locale. An alias with a ~1
// number, in plain ASCII or of another length, as ÄRGER for Ärgerlich, is no evidence. Without
// such aliases, the Korean and zh_TW locales keep their page for double-byte names they can read,
// while the Japanese one gives way to CP936 over a byte it lacks. Names that are not whole GB2312
// pairs leave the locale's page; a pair split between name and extension does not count as whole.
INSTANTIATE_TEST_SUITE_P(
    Disks, ChooseCodePageTest,
    ::testing::Values(
        ChoiceCase{"ascii_disk_keeps_the_locale",
                   {kReadme},
                   {{{"LONGFI~1", "TXT"}, "Long file name.txt"}},
                   "ja_JP.UTF-8",
                   "CP932",
                   CodePageBasis::kLocale},
        ChoiceCase{
            "empty_disk_keeps_the_locale", {}, {}, "ru_RU.UTF-8", "CP866", CodePageBasis::kLocale},
        ChoiceCase{"gb2312_names_under_C",
                   {kGb2312Names, {"\xB1\xA8\xB8\xE6", ""}, kReadme},
                   {},
                   "C.UTF-8",
                   "CP936",
                   CodePageBasis::kGb2312},
        ChoiceCase{"gb2312_names_under_de",
                   {kGb2312Names},
                   {},
                   "de_DE.UTF-8",
                   "CP936",
                   CodePageBasis::kGb2312},
        ChoiceCase{"gb2312_names_under_zh_CN",
                   {kGb2312Names},
                   {},
                   "zh_CN.UTF-8",
                   "CP936",
                   CodePageBasis::kGb2312},
        // 8140h is GBK, but outside GB2312: no evidence, and CP437 reads it.
        ChoiceCase{"gbk_beyond_gb2312_is_no_evidence",
                   {{"\x81\x40", ""}},
                   {},
                   "en_US.UTF-8",
                   "CP437",
                   CodePageBasis::kLocale},
        ChoiceCase{"lone_lead_byte_is_no_evidence",
                   {kGb2312Names, {"A\xD6", "TXT"}},
                   {},
                   "C.UTF-8",
                   "CP437",
                   CodePageBasis::kLocale},
        ChoiceCase{"lead_byte_split_by_the_dot_is_no_evidence",
                   {{"AB\xD6", "\xD0"}},
                   {},
                   "C.UTF-8",
                   "CP437",
                   CodePageBasis::kLocale},
        ChoiceCase{"western_accents_under_C",
                   {{"\x8ERGER", ""}, {"R\x82SUM\x82", "TXT"}},
                   {},
                   "C.UTF-8",
                   "CP437",
                   CodePageBasis::kLocale},
        ChoiceCase{"hangul_under_ko_keeps_the_locale",
                   {kHangul},
                   {},
                   "ko_KR.UTF-8",
                   "CP949",
                   CodePageBasis::kLocale},
        ChoiceCase{"hangul_under_C_looks_chinese",
                   {kHangul},
                   {},
                   "C.UTF-8",
                   "CP936",
                   CodePageBasis::kGb2312},
        ChoiceCase{"big5_under_zh_TW_keeps_the_locale",
                   {kBig5LikeGb2312},
                   {},
                   "zh_TW.UTF-8",
                   Traditional(),
                   CodePageBasis::kLocale},
        ChoiceCase{"big5_under_C_looks_chinese",
                   {kBig5LikeGb2312},
                   {},
                   "C.UTF-8",
                   "CP936",
                   CodePageBasis::kGb2312},
        // FDh is no byte of Shift JIS: the locale cannot read the disk.
        ChoiceCase{"double_byte_locale_that_cannot_read_every_name",
                   {{"\xB0\xFD\xD6\xD0", "TXT"}},
                   {},
                   "ja_JP.UTF-8",
                   "CP936",
                   CodePageBasis::kGb2312},
        ChoiceCase{"leftover_lead_byte_is_undecodable",
                   {{"\xB4\xFA\xB8", ""}},
                   {},
                   "zh_TW.UTF-8",
                   Traditional(),
                   CodePageBasis::kLocale,
                   true},
        ChoiceCase{"leftover_byte_under_zh_CN_is_undecodable",
                   {{"\xD6\xD0\xFF", ""}},
                   {},
                   "zh_CN.UTF-8",
                   "CP936",
                   CodePageBasis::kLocale,
                   true},
        ChoiceCase{"cp850_alias_under_zh_CN",
                   {},
                   {kThorCp850},
                   "zh_CN.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{"cp850_alias_under_C",
                   {{"\x9DRE", "TXT"}},
                   {kThorCp850},
                   "C.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{"alias_of_several_pages_takes_the_locales_de",
                   {},
                   {kArgerCp850},
                   "de_DE.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{"alias_of_several_pages_takes_the_locales_C",
                   {},
                   {kArgerCp850},
                   "C.UTF-8",
                   "CP437",
                   CodePageBasis::kLongNames},
        // Of the Latin pages that fit, CP850 comes first: a tie must not
        // make a Western disk Turkish.
        ChoiceCase{"alias_of_several_pages_elsewhere_takes_the_first",
                   {},
                   {kArgerCp850},
                   "zh_CN.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        // DOS kept é as 82h in an alias: the long name's own character.
        ChoiceCase{"alias_keeping_a_small_letter",
                   {},
                   {{{"R\x82SUM\x82", "TXT"}, "résumé.txt"}},
                   "ru_RU.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{"every_alias_narrows_the_choice",
                   {},
                   {kArgerCp850, kThorCp850},
                   "C.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{"numbered_alias_is_no_evidence",
                   {},
                   {{{"\x92R\x9DSK\x9D~1", "TXT"}, "Ærøskøbing.txt"}},
                   "C.UTF-8",
                   "CP437",
                   CodePageBasis::kLocale},
        ChoiceCase{"ascii_alias_is_no_evidence",
                   {},
                   {kArgerCp850, {{"README", "TXT"}, "Readme.txt"}},
                   "de_DE.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{"most_aliases_win_where_none_explains_all",
                   {},
                   {kThorCp850, kDyrCp850, kDataCp866},
                   "C.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{
            "cyrillic_alias", {}, {kDataCp866}, "C.UTF-8", "CP866", CodePageBasis::kLongNames},
        ChoiceCase{"greek_alias_with_accent_and_final_sigma",
                   {},
                   {{{"\xEA\x8A\x8A\x8E\x91", "TXT"}, "άλλος.txt"}},
                   "C.UTF-8",
                   "CP737",
                   CodePageBasis::kLongNames},
        ChoiceCase{"central_european_alias",
                   {},
                   {{{"\x9D\xE0"
                      "D\x8D",
                      "TXT"},
                     "Łódź.txt"}},
                   "C.UTF-8",
                   "CP852",
                   CodePageBasis::kLongNames},
        // D5h is no character of CP857; it passes through, and the caller warns.
        ChoiceCase{"turkish_alias_and_a_byte_it_cannot_read",
                   {{"\xD5", "TXT"}},
                   {{{"A\xA6"
                      "A\x80",
                      "TXT"},
                     "Ağaç.txt"}},
                   "C.UTF-8",
                   "CP857",
                   CodePageBasis::kLongNames,
                   true},
        ChoiceCase{"japanese_alias",
                   {},
                   {{{"\x8E\x91\x97\xBF", "TXT"}, "資料.txt"}},
                   "C.UTF-8",
                   "CP932",
                   CodePageBasis::kLongNames},
        ChoiceCase{"chinese_alias_beats_the_locale",
                   {},
                   {{{"\xD6\xD0\xCE\xC4\xD7\xCA\xC1\xCF", "TXT"}, "中文资料.txt"}},
                   "ja_JP.UTF-8",
                   "CP936",
                   CodePageBasis::kLongNames},
        ChoiceCase{"long_names_come_before_the_gb2312_rule",
                   {kGb2312Names},
                   {kThorCp850},
                   "C.UTF-8",
                   "CP850",
                   CodePageBasis::kLongNames},
        ChoiceCase{"alias_of_another_length_is_no_evidence",
                   {},
                   {{{"\x8ERGER", "DOC"}, "Ärgerlich.doc"}},
                   "C.UTF-8",
                   "CP437",
                   CodePageBasis::kLocale}),
    CaseName<ChoiceCase>);

}  // namespace

}  // namespace kestra
