// Text crossing the boundary between the program (code page 936 bytes) and
// Linux (UTF-8 names and terminal text).
#pragma once

#include <string>
#include <string_view>

#include "text/result.h"
#include "text/unicode_names.h"

namespace kestra {

// Program bytes to UTF-8. Decoded as GB18030, the superset of GBK; a byte that
// does not start a valid sequence is passed on unchanged.
std::string GbkToHost(std::string_view program_text);

// UTF-8 to program bytes through GB18030, so every host name comes back to the
// same host name; a byte that is not valid UTF-8 is passed on unchanged.
std::string HostToGbk(std::string_view host_text);

// The code page short names are read in, by its iconv name (CP437, CP850,
// BIG5 ...): CP936 when name is null or empty. EINVAL when iconv cannot
// convert from it. Checked once, before any image is read.
Result<CodePage> CodePageNamed(const char* name);

// The DOS code page of the user's locale (LocaleCodePage of LC_ALL, LC_CTYPE
// and LANG as the environment holds them).
CodePage LocaleCodePageOfEnvironment();

// The environment variable that names it.
inline constexpr const char* kCodePageVariable = "KESTRA_CODEPAGE";

}  // namespace kestra
