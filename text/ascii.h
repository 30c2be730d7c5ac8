// ASCII rules the program applies to bytes of any code page: letters fold
// only within A..Z/a..z, so a byte of a GBK character is never changed.
#pragma once

#include <cstdint>
#include <cstring>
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
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  // Eight bytes at a time: every name and line the program shows passes here.
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & kHighBits) == 0;
}

// A byte that a plain stream or terminal shows as itself: 20h..7Eh.
inline bool IsPrintableAscii(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

// Text of printable ASCII only, which every console shows unconverted.
inline bool IsPrintableAsciiText(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  // Eight bytes at a time. Within a word of bytes below 80h no sum below
  // carries into its neighbour: b + 60h reaches 80h exactly when b >= 20h,
  // and b + 1 exactly when b is 7Fh.
  std::uint64_t failed = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t low = word & ~kHighBits;
    failed |= word | ~(low + 0x60 * kOnes) | (low + kOnes);
  }
  bool printable = (failed & kHighBits) == 0;
  for (; i < text.size(); ++i)
    printable = printable && IsPrintableAscii(static_cast<unsigned char>(text[i]));
  return printable;
}

}  // namespace kestra
