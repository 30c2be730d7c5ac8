// Small helpers on short strings: parts, trimming, case, padding, the
// zero-terminated form the file services hand to the host, and path splitting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/gbk_bytes.h"
#include "text/short_string.h"

namespace kestra {

// The last character of s; character 0 when s is empty.
char LastChar(const ShortString& s);
// The first n characters of s (all of s when n is at least its length).
ShortString LeftStr(const ShortString& s, std::size_t n);
// The last n characters of s (all of s when n is at least its length).
ShortString RightStr(const ShortString& s, std::size_t n);
// n characters from position start (1-based); clipped to the string.
ShortString MidStr(const ShortString& s, std::size_t start, std::size_t n);
// ASCII a-z to A-Z; every other byte, national letters included, unchanged.
ShortString UpperCaseAscii(const ShortString& s);
// Blanks (20h only) removed from the front, the back, or both.
ShortString TrimLeftSpaces(const ShortString& s);
ShortString TrimRightSpaces(const ShortString& s);
ShortString TrimSpaces(const ShortString& s);
// n copies of s joined, cut at 255 characters.
ShortString RepeatStr(const ShortString& s, std::size_t n);
// Decimal digits of value, padded on the left with "0" to width characters.
ShortString ZeroPad(std::uint32_t value, std::size_t width);

// In place on the 256-byte buffer: characters to bytes 0..n-1, byte n zero.
void ToZeroTerminated(ShortBuffer& buffer);
// In place: the bytes before the first zero (at most 255) become the string.
void FromZeroTerminated(ShortBuffer& buffer);

// Cuts a path into drive ("C:"), directory (with its backslashes), name and
// extension (with its dot). Blanks around the path are ignored; backslash is
// the only separator, and the byte after a GBK lead byte never counts as one.
void SplitPath(ShortString path, ShortString& drive, ShortString& directory, ShortString& name,
               ShortString& extension);

}  // namespace kestra
