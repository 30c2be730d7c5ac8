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

// Every name and line the program shows passes the checks below, which read
// eight bytes at a time: the high bits that mark(word) sets in any word of
// text. A last short word is filled out with 'a', which passes every check.
template <class Mark>
std::uint64_t MarkedHighBits(std::string_view text, Mark mark) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::uint64_t marked = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    marked |= mark(word);
  }
  if (i < text.size()) {
    std::uint64_t word = 0x6161616161616161u;
    std::memcpy(&word, text.data() + i, text.size() - i);
    marked |= mark(word);
  }
  return marked & kHighBits;
}

// Text of ASCII only (bytes below 80h), which reads the same in every code
// page the program knows and in UTF-8.
inline bool IsAsciiText(std::string_view text) {
  return MarkedHighBits(text, [](std::uint64_t word) { return word; }) == 0;
}

// A byte that a plain stream or terminal shows as itself: 20h..7Eh.
inline bool IsPrintableAscii(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

// Text of printable ASCII only, which every console shows unconverted.
inline bool IsPrintableAsciiText(std::string_view text) {
  // Bytes below 80h never carry into their neighbours here: b + 60h reaches
  // 80h exactly when b >= 20h, and b + 1 exactly when b is 7Fh.
  return MarkedHighBits(text, [](std::uint64_t word) {
           constexpr std::uint64_t kOnes = 0x0101010101010101u;
           const std::uint64_t low = word & ~(0x80 * kOnes);
           return word | ~(low + 0x60 * kOnes) | (low + kOnes);
         }) == 0;
}

}  // namespace kestra
