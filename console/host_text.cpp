#include "console/host_text.h"

#include <wchar.h>

#include <cstddef>

#include "host/codepage.h"
#include "text/gbk_bytes.h"

namespace kestra {

namespace {

bool IsControl(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}
bool IsDigit(unsigned char b) {
  return b >= 0x30 && b <= 0x39;
}

unsigned char ByteAt(std::string_view text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// Bytes of the multi-byte character that starts at i: 2 for a GBK pair, 4 for
// a four-byte GB18030 sequence, 0 when the byte there starts none.
std::size_t MultiByteLength(std::string_view text, std::size_t i) {
  if (!IsGbkLeadByte(ByteAt(text, i))) return 0;
  if (IsDigit(ByteAt(text, i + 1))) {
    if (IsGbkLeadByte(ByteAt(text, i + 2)) && IsDigit(ByteAt(text, i + 3))) return 4;
    return 0;
  }
  return IsGbkTrailByte(ByteAt(text, i + 1)) ? 2 : 0;
}

// The code point of UTF-8 text that holds exactly one, or -1.
long SingleCodePoint(std::string_view utf8) {
  const unsigned char first = ByteAt(utf8, 0);
  std::size_t length = 0;
  long code = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code = first & 0x07;
  }
  if (length == 0 || utf8.size() != length) return -1;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = ByteAt(utf8, i);
    if ((next & 0xC0) != 0x80) return -1;
    code = (code << 6) | (next & 0x3F);
  }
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

std::string StreamText(std::string_view program_text) {
  std::string safe(program_text);
  for (char& c : safe) {
    if (IsControl(static_cast<unsigned char>(c))) c = '?';
  }
  const std::string host = GbkToHost(safe);
  // U+0080..U+009F are C2 80..C2 9F in UTF-8.
  std::string shown;
  shown.reserve(host.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (ByteAt(host, i) == 0xC2 && ByteAt(host, i + 1) >= 0x80 && ByteAt(host, i + 1) <= 0x9F) {
      shown += '?';
      ++i;
    } else {
      shown += host[i];
    }
  }
  return shown;
}

std::vector<TerminalGlyph> TerminalGlyphs(std::string_view program_text, bool pass_gbk) {
  std::vector<TerminalGlyph> glyphs;
  glyphs.reserve(program_text.size());
  std::size_t i = 0;
  while (i < program_text.size()) {
    const unsigned char b = ByteAt(program_text, i);
    const std::size_t length = b < 0x80 ? 1 : MultiByteLength(program_text, i);
    if (length <= 1) {
      const bool shown = b < 0x80 && !IsControl(b);
      glyphs.push_back({shown ? std::string(1, static_cast<char>(b)) : "?", 1});
      ++i;
      continue;
    }
    const std::string_view character = program_text.substr(i, length);
    i += length;
    if (pass_gbk && length == 2) {
      glyphs.push_back({std::string(character), 2});
      continue;
    }
    std::string host = GbkToHost(character);
    const int width = GlyphWidth(SingleCodePoint(host));
    if (width < 0) {
      glyphs.push_back({"?", 1});
      continue;
    }
    glyphs.push_back({pass_gbk ? std::string(character) : std::move(host), width});
  }
  return glyphs;
}

}  // namespace kestra
