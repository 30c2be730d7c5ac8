// Numbers put into the fixed columns of a listing line, a character array
// at a time: a listing of thousands of entries makes its lines here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestra {

// value in decimal, put right before end (which has room for its digits),
// padded on the left with pad to width (wider when it has more digits); the
// start of what was put.
inline char* PutNumber(char* end, std::uint64_t value, std::size_t width, char pad) {
  char* start = end;
  do {
    *--start = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (static_cast<std::size_t>(end - start) < width) *--start = pad;
  return start;
}

// The same appended to text.
inline void AppendNumber(std::string& text, std::uint64_t value, std::size_t width, char pad) {
  char digits[20];
  char* const end = digits + sizeof digits;
  text.append(PutNumber(end, value, width, pad), end);
}

// 0 to 99 as two digits: the fields of a DOS stamp but its year.
inline void PutTwoDigits(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace kestra
