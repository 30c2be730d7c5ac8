// The byte rules of code page 936 (GBK) text, the one place that knows them:
// a lead byte 81h..FEh starts a two-byte character, and the byte after it is
// never a separator or a pattern character, even when it is 5Ch ("\") or 2Fh.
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
