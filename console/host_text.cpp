#include "console/host_text.h"

#include <wchar.h>

#include <cstddef>

#include "text/iconv_text.h"
#include "text/utf8.h"

namespace kestra {

namespace {

bool IsControl(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

unsigned char ByteAt(std::string_view text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// The code point of the UTF-8 character of length bytes at the start of utf8.
long CodePoint(std::string_view utf8, std::size_t length) {
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  long code = ByteAt(utf8, 0) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (ByteAt(utf8, i) & 0x3F);
  return code;
}

// Columns a terminal gives the character, -1 when it must not be shown. A
// locale that does not know the character (the C locale knows none) gets
// the usual guess: wide from the Hangul Jamo block on.
int GlyphWidth(long code) {
  if (code < 0xA0) return -1;
  const int width = wcwidth(static_cast<wchar_t>(code));
  if (width >= 0) return width;
  return code >= 0x1100 ? 2 : 1;
}

}  // namespace

std::string StreamText(std::string_view host_text) {
  std::string shown;
  shown.reserve(host_text.size());
  for (std::size_t i = 0; i < host_text.size(); ++i) {
    const unsigned char b = ByteAt(host_text, i);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && ByteAt(host_text, i + 1) >= 0x80 && ByteAt(host_text, i + 1) <= 0x9F) {
      shown += '?';
      ++i;
    } else {
      shown += IsControl(b) ? '?' : host_text[i];
    }
  }
  return shown;
}

std::vector<TerminalGlyph> TerminalGlyphs(std::string_view host_text, bool pass_gbk) {
  std::vector<TerminalGlyph> glyphs;
  glyphs.reserve(host_text.size());
  std::size_t i = 0;
  while (i < host_text.size()) {
    const unsigned char b = ByteAt(host_text, i);
    const std::size_t length = Utf8CharBytes(host_text, i);
    if (length == 1) {
      const bool shown = b < 0x80 && !IsControl(b);
      glyphs.push_back({shown ? std::string(1, static_cast<char>(b)) : "?", 1});
      ++i;
      continue;
    }
    const std::string_view character = host_text.substr(i, length);
    i += length;
    const long code = CodePoint(character, length);
    const int width = GlyphWidth(code);
    if (width < 0 || (code >= 0xD800 && code <= 0xDFFF)) {
      glyphs.push_back({"?", 1});
      continue;
    }
    if (!pass_gbk) {
      glyphs.push_back({std::string(character), width});
      continue;
    }
    std::string gbk;
    if (!ConvertExact("GB18030", "UTF-8", character, gbk)) {
      glyphs.push_back({"?", 1});
      continue;
    }
    const int shown_width = gbk.size() == 2 ? 2 : width;
    glyphs.push_back({std::move(gbk), shown_width});
  }
  return glyphs;
}

std::size_t TextColumns(std::string_view host_text) {
  std::size_t columns = 0;
  for (const TerminalGlyph& glyph : TerminalGlyphs(host_text, false)) {
    columns += static_cast<std::size_t>(glyph.width);
  }
  return columns;
}

}  // namespace kestra
