// Names as the disk stores them, decoded into the program's inner form:
// UTF-8, every character of a name kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text/iconv_text.h"

namespace kestra {

// The OEM code page the short (8.3) names of a disk are written in, by its
// iconv name.
struct CodePage {
  std::string name = "CP936";

  friend bool operator==(const CodePage&, const CodePage&) = default;
};

// A long name's UTF-16 code units in UTF-8, whole. A surrogate pair is one
// character; U+0000 and U+FFFF (the padding) are dropped; a surrogate without
// its partner becomes "_".
std::string Utf8FromUtf16(std::span<const std::uint16_t> units);

// The bytes of a short name in UTF-8; a byte the code page cannot decode
// passes unchanged.
std::string Utf8FromCodePage(std::string_view bytes, const CodePage& code_page);

// The short names of one code page decoded exactly, the converter opened
// once: for looking at every name of a disk.
class ShortNameDecoder {
 public:
  explicit ShortNameDecoder(const CodePage& code_page);

  // Whether iconv knows the code page.
  bool Known() const { return converter_.Known(); }
  // bytes in UTF-8 as Utf8FromCodePage decodes them, or false when some
  // byte would pass unchanged (or the code page is unknown).
  bool Decode(std::string_view bytes, std::string& utf8);

 private:
  TextConverter converter_;
};

}  // namespace kestra
