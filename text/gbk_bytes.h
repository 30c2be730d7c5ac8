// The byte rules of the program's text, the one place that knows them. It is
// GB18030: code page 936 (GBK) bytes, where a lead byte 81h..FEh starts a
// two-byte character and the byte after it is never a separator or a pattern
// character, even when it is 5Ch ("\") or 2Fh; and four-byte characters
// (lead, digit, lead, digit) for the rest of Unicode, which hold no ASCII
// letter, separator or pattern character.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestra {

inline bool IsGbkLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

// A byte that may follow a lead byte: 40h..FEh except 7Fh.
inline bool IsGbkTrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// The bytes of the character that starts at i: 2 for a lead byte with a byte
// after it, else 1 (a lead byte at the end stands alone).
inline std::size_t GbkCharBytes(std::string_view text, std::size_t i) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// The same, counting a pair only where the second byte is a valid trail byte.
inline std::size_t GbkPairBytes(std::string_view text, std::size_t i) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                 IsGbkTrailByte(static_cast<unsigned char>(text[i + 1]))
             ? 2
             : 1;
}

// The bytes of the GB18030 character that starts at i: 4 for a lead byte,
// a digit, a lead byte and a digit; 2 for a GBK pair; else 1.
inline std::size_t Gb18030CharBytes(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned char {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : static_cast<unsigned char>(0);
  };
  const auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
  if (!IsGbkLeadByte(at(i))) return 1;
  if (digit(at(i + 1)) && IsGbkLeadByte(at(i + 2)) && digit(at(i + 3))) return 4;
  return GbkPairBytes(text, i);
}

// The longest head of text of at most limit bytes that ends between two
// GB18030 characters.
inline std::size_t CharBoundaryAtMost(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + Gb18030CharBytes(text, end);
    if (next > limit) break;
    end = next;
  }
  return end;
}

// Calls visit(i, bytes) for each character of text in order, as GbkCharBytes
// cuts them; a visit that returns false ends the scan.
template <typename Visit>
void ForEachGbkChar(std::string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t bytes = GbkCharBytes(text, i);
    if (!visit(i, bytes)) return;
    i += bytes;
  }
}

}  // namespace kestra
