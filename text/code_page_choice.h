// Which code page a disk's short (8.3) names are written in, from what its
// own names show and, where they show nothing, from the user's locale.
#pragma once

#include <string>
#include <vector>

#include "text/unicode_names.h"

namespace kestra {

// An 8.3 name's bytes as stored, in the disk's code page: base and
// extension apart, blanks left out.
struct ShortNameBytes {
  std::string base;
  std::string extension;

  friend bool operator==(const ShortNameBytes&, const ShortNameBytes&) = default;
};

// An entry's long name (UTF-8) and the 8.3 alias stored beside it.
struct AliasedName {
  ShortNameBytes alias;
  std::string long_name;

  friend bool operator==(const AliasedName&, const AliasedName&) = default;
};

// What a disk's names say about their code page: only the names with a
// byte of 80h or more, as ASCII reads alike in every page.
struct CodePageEvidence {
  std::vector<ShortNameBytes> short_names;  // every such short name, aliases too
  std::vector<AliasedName> aliased;         // every entry with a long name and such an alias
};

// Where the choice came from, for the verbose line.
enum class CodePageBasis {
  kLongNames,  // the aliases of long names are the long names in this page
  kGb2312,     // every byte of 80h or more pairs into GB2312's ideographs
  kLocale,     // the names show nothing (or nothing else fits)
};

struct CodePageChoice {
  CodePage code_page;
  CodePageBasis basis = CodePageBasis::kLocale;
  // Some short name holds bytes code_page cannot decode: they pass
  // unchanged, and another code page (--codepage) may read them.
  bool undecodable = false;

  friend bool operator==(const CodePageChoice&, const CodePageChoice&) = default;
};

// The code page of a disk's short names, locale_page being the one the
// user's locale gives (LocaleCodePage). The disk's evidence comes first:
// 1. An alias that is its long name's characters in capitals (no "~N") is
//    that long name in the code page that decodes it so; the page that does
//    so for every such alias of the disk (for most, where none does for all)
//    is chosen: locale_page where it is one of them, else the first of them
//    in DosCodePages() order, but for CP850, which goes before the other
//    Latin pages (CP857, CP862, CP852).
// 2. Else, when the names hold a byte of 80h or more and every such byte
//    pairs into GB2312's ideographs (B0h-F7h, then A1h-FEh), CP936; but a
//    double-byte locale_page (CP932, CP949, CP950) that decodes every name
//    keeps the disk.
// 3. Else locale_page.
CodePageChoice ChooseCodePage(const CodePageEvidence& evidence, const CodePage& locale_page);

}  // namespace kestra
