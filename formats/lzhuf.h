// LZHUF, the 1988 LZSS coder with adaptive Huffman coding by Okumura and
// Yoshizaki, as TeleDisk's advanced compression uses it: a 4096-byte window
// preset to spaces, matches of 3 to 60 bytes, the match position's upper 6
// bits by a fixed code, and no length in front of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestra {

// Decodes stream until its bits run out (a symbol cut off by the end is
// dropped). Nothing when the output would grow past limit bytes.
std::optional<std::vector<std::uint8_t>> DecodeLzhuf(std::span<const std::uint8_t> stream,
                                                     std::size_t limit);

}  // namespace kestra
