/*
 * Turns the name of a locale into a DOS code page by its text alone. The value is cut into
 * language and territory, the language is looked up in a table, and the enumerator found becomes a
 * name for iconv. Chinese skips the table and is decided by territory. The enumerators also set
 * the order of the full list of pages, so moving one changes which page is preferred.
 */
#include "text/locale_code_page.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/ascii.h"
#include "text/iconv_text.h"

namespace kestra {

namespace {

// DosCodePages counts from 0 up to k437, so the values must stay contiguous with k437 last; a page
// placed after it would be missing from that list.
enum class Dos { k936, k950, k932, k949, k866, k737, k857, k862, k852, k850, k437 };

// Traditional Chinese is CP950 to Windows; older iconvs know it as BIG5 only.
CodePage PageOf(Dos page) {
  switch (page) {
    case Dos::k936:
      return {"CP936"};
    case Dos::k950:
      // Probed because ConvertText hands its input back undecoded when iconv does not know the
      // set.
      return {KnownCharacterSet("CP950") ? "CP950" : "BIG5"};
    case Dos::k932:
      return {"CP932"};
    case Dos::k949:
      return {"CP949"};
    case Dos::k866:
      return {"CP866"};
    case Dos::k737:
      return {"CP737"};
    case Dos::k857:
      return {"CP857"};
    case Dos::k862:
      return {"CP862"};
    case Dos::k852:
      return {"CP852"};
    case Dos::k850:
      return {"CP850"};
    case Dos::k437:
      break;
  }
  return {"CP437"};
}

struct LanguagePage {
  std::string_view language;
  Dos page;
};

// Chinese goes by territory, below; a language not here is CP437.
constexpr std::array kLanguages = {
    LanguagePage{"ja", Dos::k932}, LanguagePage{"ko", Dos::k949}, LanguagePage{"ru", Dos::k866},
    LanguagePage{"uk", Dos::k866}, LanguagePage{"be", Dos::k866}, LanguagePage{"bg", Dos::k866},
    LanguagePage{"el", Dos::k737}, LanguagePage{"tr", Dos::k857}, LanguagePage{"he", Dos::k862},
    LanguagePage{"pl", Dos::k852}, LanguagePage{"cs", Dos::k852}, LanguagePage{"hu", Dos::k852},
    LanguagePage{"sk", Dos::k852}, LanguagePage{"sl", Dos::k852}, LanguagePage{"hr", Dos::k852},
    LanguagePage{"ro", Dos::k852}, LanguagePage{"bs", Dos::k852}, LanguagePage{"de", Dos::k850},
    LanguagePage{"fr", Dos::k850}, LanguagePage{"es", Dos::k850}, LanguagePage{"it", Dos::k850},
    LanguagePage{"pt", Dos::k850}, LanguagePage{"nl", Dos::k850}, LanguagePage{"sv", Dos::k850},
    LanguagePage{"da", Dos::k850}, LanguagePage{"no", Dos::k850}, LanguagePage{"nb", Dos::k850},
    LanguagePage{"nn", Dos::k850}, LanguagePage{"fi", Dos::k850}, LanguagePage{"is", Dos::k850},
    LanguagePage{"ca", Dos::k850}, LanguagePage{"eu", Dos::k850}, LanguagePage{"gl", Dos::k850},
    LanguagePage{"ga", Dos::k850}, LanguagePage{"gd", Dos::k850}, LanguagePage{"cy", Dos::k850},
    LanguagePage{"br", Dos::k850}, LanguagePage{"oc", Dos::k850}, LanguagePage{"lb", Dos::k850},
    LanguagePage{"fo", Dos::k850}, LanguagePage{"af", Dos::k850}, LanguagePage{"rm", Dos::k850},
    LanguagePage{"fy", Dos::k850}, LanguagePage{"wa", Dos::k850}, LanguagePage{"sq", Dos::k850},
};

// Every letter goes to upper case first, so lowering needs one offset for all: "Ja" becomes "JA",
// then "ja".
std::string Folded(std::string_view text, bool upper) {
  std::string folded(text);
  for (char& c : folded) {
    c = UpperAscii(c);
    if (!upper && IsAsciiLetter(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Simplified Chinese for China and Singapore (and a bare "zh"); Traditional
// for Taiwan, Hong Kong and Macau.
Dos ChinesePage(std::string_view territory) {
  // An empty territory equals none of the three, so a bare "zh" ends at CP936, as "CN" does.
  const std::string folded = Folded(territory, true);
  return folded == "TW" || folded == "HK" || folded == "MO" ? Dos::k950 : Dos::k936;
}

Dos PageOfLocale(std::string_view locale) {
  // Without a separator find_first_of gives npos, which min turns into the whole length.
  // "zh_TW.UTF-8" gives 2, so the language is "zh".
  const std::size_t language_end = std::min(locale.find_first_of("_.@"), locale.size());
  const std::string language = Folded(locale.substr(0, language_end), false);
  if (language == "zh") {
    std::string_view territory;
    // Only "_" introduces a territory: "zh.UTF-8" leaves it empty.
    if (language_end < locale.size() && locale[language_end] == '_') {
      territory = locale.substr(language_end + 1);
      territory = territory.substr(0, std::min(territory.find_first_of(".@"), territory.size()));
    }
    return ChinesePage(territory);
  }
  for (const LanguagePage& entry : kLanguages) {
    if (entry.language == language) return entry.page;
  }
  return Dos::k437;
}

}  // namespace

CodePage LocaleCodePage(std::string_view lc_all, std::string_view lc_ctype, std::string_view lang) {
  // The first non-empty value decides even when its language is not in the table: "C" in lc_all
  // with "ja_JP" in lang gives CP437, not CP932.
  for (const std::string_view value : {lc_all, lc_ctype, lang}) {
    if (!value.empty()) return PageOf(PageOfLocale(value));
  }
  return PageOf(Dos::k437);
}

std::vector<CodePage> DosCodePages() {
  std::vector<CodePage> pages;
  for (int page = 0; page <= static_cast<int>(Dos::k437); ++page) {
    pages.push_back(PageOf(static_cast<Dos>(page)));
  }
  return pages;
}

}  // namespace kestra
