// The DOS code page a user's locale suggests for the short names of a disk,
// from the locale's name alone: it need not be installed.
#pragma once

#include <string_view>
#include <vector>

#include "text/unicode_names.h"

namespace kestra {

// The DOS code page of the locale the first non-empty one of these values
// names (LC_ALL, LC_CTYPE, LANG, as "language[_TERRITORY][.charset][@modifier]"):
// CP936 for Simplified Chinese, CP950 (BIG5 where iconv lacks it) for
// Traditional, CP932 Japanese, CP949 Korean, CP866 Cyrillic, CP737 Greek,
// CP857 Turkish, CP862 Hebrew, CP852 Central European, CP850 Western
// European, and CP437 for English, "C", "POSIX" and every other one.
CodePage LocaleCodePage(std::string_view lc_all, std::string_view lc_ctype, std::string_view lang);

// Every code page the locales give, in the order of the table above: the
// order in which the disk's own evidence prefers one of several that fit.
std::vector<CodePage> DosCodePages();

}  // namespace kestra
