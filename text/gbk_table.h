// Chinese ideographs of long names (UTF-16) to their code page 936 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/short_string.h"

namespace kestra {

inline constexpr std::uint16_t kGbkTableFirst = 0x4E00;
inline constexpr std::uint16_t kGbkTableLast = 0x9FA5;
inline constexpr std::size_t kGbkTableBytes =
    std::size_t{2} * (kGbkTableLast - kGbkTableFirst + 1);  // 41,804

// Entry k (bytes 2k and 2k+1) is the lead and trail byte of U+4E00 + k.
extern const std::uint8_t GbkTable[kGbkTableBytes];

// The two GBK bytes of a code unit from U+4E00 to U+9FA5; empty for any other.
ShortString UnicodeToGbk(std::uint16_t code_unit);

}  // namespace kestra
