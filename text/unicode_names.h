// Names as the disk stores them, decoded into the program's inner form:
// UTF-8, every character of a name kept.
#pragma once

#include <cstdint>
#include <optional>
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

// The converter Utf8FromCodePage opens for each name, opened at the first
// name that needs it and kept for the next ones, for as long as the code
// page is the same. A copy starts without one: a converter is never used by
// two threads at once.
class CodePageNames {
 public:
  CodePageNames() = default;
  CodePageNames(const CodePageNames& /*other*/) {}
  CodePageNames& operator=(const CodePageNames& other) {
    if (this != &other) converter_.reset();
    return *this;
  }
  ~CodePageNames() = default;

  // As Utf8FromCodePage.
  std::string Utf8(std::string_view bytes, const CodePage& code_page);

 private:
  std::optional<TextConverter> converter_;
  std::string opened_for_;  // the code page converter_ decodes
};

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
