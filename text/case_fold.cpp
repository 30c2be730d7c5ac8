#include "text/case_fold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "text/utf8.h"

namespace kestra {

namespace {

// The C library's Unicode tables, whatever the process's own locale is;
// none where the C.UTF-8 locale is missing (ASCII letters only then).
locale_t UnicodeLocale() {
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return kLocale;
}

// The code point of the valid UTF-8 character of width bytes at text[0].
char32_t Decode(std::string_view text, std::size_t width) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  if (width == 1) return byte(0);
  char32_t point = byte(0) & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) point = point << 6 | (byte(i) & 0x3F);
  return point;
}

void Encode(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

char32_t Fold(char32_t point, locale_t locale) {
  if (point < 0x80) return point >= 'A' && point <= 'Z' ? point + ('a' - 'A') : point;
  if (locale == static_cast<locale_t>(0)) return point;
  const auto wide = static_cast<wint_t>(point);
  return static_cast<char32_t>(towlower_l(towupper_l(wide, locale), locale));
}

}  // namespace

std::string FoldCase(std::string_view text) {
  const locale_t locale = UnicodeLocale();
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t width = Utf8CharBytes(text, i);
    const std::string_view character = text.substr(i, width);
    i += width;
    // A byte that starts no valid character stands for itself.
    if (width == 1 && static_cast<std::uint8_t>(character[0]) >= 0x80) {
      folded += character;
      continue;
    }
    Encode(Fold(Decode(character, width), locale), folded);
  }
  return folded;
}

}  // namespace kestra
