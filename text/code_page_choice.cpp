#include "text/code_page_choice.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "text/ascii.h"
#include "text/locale_code_page.h"
#include "text/utf8.h"

namespace kestra {

namespace {

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = UpperAscii(c);
  return folded;
}

bool SamePage(const CodePage& a, const CodePage& b) {
  return Folded(a.name) == Folded(b.name);
}

bool IsDoubleBytePage(const CodePage& page) {
  const std::string folded = Folded(page.name);
  return folded == "CP932" || folded == "CP949" || folded == "CP950" || folded == "BIG5";
}

bool HasHighByte(std::string_view bytes) {
  return !IsAsciiText(bytes);
}

bool HasHighByte(const ShortNameBytes& name) {
  return HasHighByte(name.base) || HasHighByte(name.extension);
}

// The letters of the DOS code pages in capitals, as Windows writes them
// into an alias; any other character is its own capital.
char32_t LatinExtendedACapital(char32_t c) {
  if (c == 0x131) return 'I';  // dotless i
  if (c == 0x17F) return 'S';  // long s
  const bool odd = (c & 1) != 0;
  // Pairs start on an even code point, but for Ĺ..ň and Ź..ž.
  const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x178) return c;
  if (odd_pairs) return odd ? c : c - 1;
  return odd ? c - 1 : c;
}

char32_t CapitalOf(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) return LatinExtendedACapital(c);
  if (c == 0x3AC) return 0x386;                     // ά
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;    // έ ή ί
  if (c == 0x3C2) return 0x3A3;                     // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;    // α..ω, ϊ ϋ
  if (c == 0x3CC) return 0x38C;                     // ό
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;    // ύ ώ
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;    // а..я
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;    // ѐ..џ
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // fullwidth a..z
  return c;
}

std::u32string CodePoints(std::string_view utf8) {
  std::u32string points;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = Utf8CharBytes(utf8, i);
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    points.push_back(c);
    i += length;
  }
  return points;
}

// A code page with its converter, opened once for all the disk's names.
struct Candidate {
  CodePage page;
  ShortNameDecoder decoder;
  std::size_t explained = 0;  // aliases it decodes as their long names

  explicit Candidate(const CodePage& code_page) : page(code_page), decoder(code_page) {}

  // The alias decoded here is the long name in capitals: each character
  // the long name's own or its capital.
  bool Explains(const std::string& alias, const std::u32string& long_name) {
    std::string decoded;
    if (!decoder.Decode(alias, decoded)) return false;
    const std::u32string points = CodePoints(decoded);
    if (points.size() != long_name.size()) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i] != long_name[i] && points[i] != CapitalOf(long_name[i])) return false;
    }
    return true;
  }
};

std::string AliasText(const ShortNameBytes& alias) {
  return alias.extension.empty() ? alias.base : alias.base + "." + alias.extension;
}

// The table's pages, and the locale's where it is none of them. Where
// several fit, the first wins, so CP850 goes before the other Latin pages:
// Turkish CP857 holds nearly every Western capital too, and a Western disk
// (by far the most common) must not be read as Turkish for a tie.
std::vector<Candidate> Candidates(const CodePage& locale_page) {
  std::vector<Candidate> candidates;
  for (const CodePage& page : DosCodePages()) {
    if (page.name == "CP850") continue;
    if (page.name == "CP857") candidates.emplace_back(CodePage{"CP850"});
    candidates.emplace_back(page);
  }
  const bool listed = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
    return SamePage(c.page, locale_page);
  });
  if (!listed) candidates.emplace_back(locale_page);
  return candidates;
}

// The page the aliases of long names are written in; none when no alias
// with a byte of 80h or more is its long name in any page. An alias of
// ASCII fits every page and says nothing.
std::optional<CodePage> PageOfAliases(const std::vector<AliasedName>& aliased,
                                      std::vector<Candidate>& candidates,
                                      const CodePage& locale_page) {
  std::vector<bool> fits(candidates.size());
  for (const AliasedName& entry : aliased) {
    if (!HasHighByte(entry.alias)) continue;
    const std::string alias = AliasText(entry.alias);
    const std::u32string long_name = CodePoints(entry.long_name);
    bool any = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      fits[i] = candidates[i].Explains(alias, long_name);
      any = any || fits[i];
    }
    // No page makes this alias of its long name: it was shortened or
    // numbered ("~1"), and is no evidence.
    if (!any) continue;
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].explained += fits[i];
  }
  std::size_t most = 0;
  for (const Candidate& c : candidates) most = std::max(most, c.explained);
  if (most == 0) return std::nullopt;
  for (const Candidate& c : candidates) {
    if (c.explained == most && SamePage(c.page, locale_page)) return c.page;
  }
  for (const Candidate& c : candidates) {
    if (c.explained == most) return c.page;
  }
  return std::nullopt;
}

bool IsGb2312Lead(unsigned char c) {
  return c >= 0xB0 && c <= 0xF7;
}
bool IsGb2312Trail(unsigned char c) {
  return c >= 0xA1 && c <= 0xFE;
}

// Every byte of 80h or more in bytes is half of a GB2312 ideograph.
bool PairsIntoGb2312(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) continue;
    if (!IsGb2312Lead(c) || i + 1 == bytes.size()) return false;
    if (!IsGb2312Trail(static_cast<unsigned char>(bytes[i + 1]))) return false;
    ++i;
  }
  return true;
}

// A Chinese DOS disk: a CP437 or CP850 name almost never holds two such
// bytes in a row.
bool LooksGb2312(const std::vector<ShortNameBytes>& names) {
  bool any = false;
  for (const ShortNameBytes& name : names) {
    if (!PairsIntoGb2312(name.base) || !PairsIntoGb2312(name.extension)) return false;
    any = any || HasHighByte(name);
  }
  return any;
}

bool DecodesAll(const CodePage& page, const std::vector<ShortNameBytes>& names) {
  ShortNameDecoder decoder(page);
  std::string ignored;
  return std::all_of(names.begin(), names.end(), [&](const ShortNameBytes& name) {
    return decoder.Decode(name.base, ignored) && decoder.Decode(name.extension, ignored);
  });
}

}  // namespace

CodePageChoice ChooseCodePage(const CodePageEvidence& evidence, const CodePage& locale_page) {
  CodePageChoice choice{locale_page, CodePageBasis::kLocale, false};
  // Names of ASCII alone, the most common disk, fit every page: no
  // converter is opened for them.
  if (std::none_of(evidence.short_names.begin(), evidence.short_names.end(),
                   [](const ShortNameBytes& name) { return HasHighByte(name); })) {
    return choice;
  }
  std::optional<CodePage> page;
  if (std::any_of(evidence.aliased.begin(), evidence.aliased.end(),
                  [](const AliasedName& entry) { return HasHighByte(entry.alias); })) {
    std::vector<Candidate> candidates = Candidates(locale_page);
    page = PageOfAliases(evidence.aliased, candidates, locale_page);
  }
  if (page) {
    choice = {*page, CodePageBasis::kLongNames, false};
  } else if (LooksGb2312(evidence.short_names)) {
    const bool locale_reads_all =
        IsDoubleBytePage(locale_page) && DecodesAll(locale_page, evidence.short_names);
    if (!locale_reads_all) choice = {CodePage{"CP936"}, CodePageBasis::kGb2312, false};
  }
  choice.undecodable = !DecodesAll(choice.code_page, evidence.short_names);
  return choice;
}

}  // namespace kestra
