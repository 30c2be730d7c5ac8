// ASCII rules the program applies to bytes of any code page: letters fold
// only within A..Z/a..z, so a byte of a GBK character is never changed.
#pragma once

#include <string_view>

namespace kestra {

inline char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Text of ASCII only (bytes below 80h), which reads the same in every code
// page the program knows and in UTF-8.
inline bool IsAsciiText(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A byte that a plain stream or terminal shows as itself: 20h..7Eh.
inline bool IsPrintableAscii(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

// Text of printable ASCII only, which every console shows unconverted.
inline bool IsPrintableAsciiText(std::string_view text) {
  for (const char c : text) {
    if (!IsPrintableAscii(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace kestra
