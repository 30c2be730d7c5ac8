// Names as the disk stores them, turned into the program's inner form:
// GB18030 bytes, which are GBK's bytes wherever GBK has the character, so
// every character of a name is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestra {

// The OEM code page the short (8.3) names of a disk are written in, by its
// iconv name.
struct CodePage {
  std::string name = "CP936";

  // CP936 bytes are already the inner form.
  bool IsInnerForm() const;
  friend bool operator==(const CodePage&, const CodePage&) = default;
};

// A long name's UTF-16 code units in the inner form, whole. A surrogate pair
// is one character; U+0000 and U+FFFF (the padding) are dropped; a surrogate
// without its partner becomes "_".
std::string InnerFromUtf16(std::span<const std::uint16_t> units);

// The bytes of a short name in the inner form; a byte the code page cannot
// decode passes unchanged.
std::string InnerFromCodePage(std::string_view bytes, const CodePage& code_page);

}  // namespace kestra
