// Names as the disk stores them, decoded into the program's inner form:
// UTF-8, every character of a name kept.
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

  friend bool operator==(const CodePage&, const CodePage&) = default;
};

// A long name's UTF-16 code units in UTF-8, whole. A surrogate pair is one
// character; U+0000 and U+FFFF (the padding) are dropped; a surrogate without
// its partner becomes "_".
std::string Utf8FromUtf16(std::span<const std::uint16_t> units);

// The bytes of a short name in UTF-8; a byte the code page cannot decode
// passes unchanged.
std::string Utf8FromCodePage(std::string_view bytes, const CodePage& code_page);

}  // namespace kestra
