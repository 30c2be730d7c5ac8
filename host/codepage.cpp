/*
 * Converts text between the program's bytes and the host's UTF-8, and settles which code page
 * short names are read in.
 */
#include "host/codepage.h"

#include <cerrno>
#include <cstdlib>

#include "text/ascii.h"
#include "text/iconv_text.h"
#include "text/locale_code_page.h"

namespace kestra {

namespace {

// glibc knows Windows' Traditional Chinese code page as BIG5 only.
std::string IconvName(const char* name) {
  std::string folded(name);
  for (char& c : folded) c = UpperAscii(c);
  if (folded == "CP950" || folded == "MS950" || folded == "WINDOWS-950") return "BIG5";
  return name;
}

}  // namespace

// The name is tried as given, then under its alias: "cp950", if iconv lacks it, becomes "BIG5".
// IconvName returns other names unfolded, so an equal alias means nothing is left to try.
Result<CodePage> CodePageNamed(const char* name) {
  if (name == nullptr || *name == '\0') return CodePage{};
  if (KnownCharacterSet(name)) return CodePage{name};
  const std::string alias = IconvName(name);
  if (alias != name && KnownCharacterSet(alias)) return CodePage{alias};
  return Failure{EINVAL};
}

CodePage LocaleCodePageOfEnvironment() {
  const auto value = [](const char* name) {
    const char* text = std::getenv(name);
    // An unset variable becomes empty text, as a string_view cannot be built from null.
    return std::string_view(text != nullptr ? text : "");
  };
  return LocaleCodePage(value("LC_ALL"), value("LC_CTYPE"), value("LANG"));
}

std::string GbkToHost(std::string_view program_text) {
  // ASCII bytes are the same in both encodings, so they skip iconv.
  if (IsAsciiText(program_text)) return std::string(program_text);
  return ConvertText("UTF-8", "GB18030", program_text);
}

std::string HostToGbk(std::string_view host_text) {
  if (IsAsciiText(host_text)) return std::string(host_text);
  return ConvertText("GB18030", "UTF-8", host_text);
}

}  // namespace kestra
