// A small LZHUF encoder for tests: the stream TeleDisk's advanced
// compression holds (no length in front), made with a model of its own so
// that the reader's decoder is checked against an encoder, and the encoder
// against libdsk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestra {

// Greedy matches of 3 to 60 bytes within the last 4000 bytes written (a hash
// of three bytes finds them); every other byte as a literal.
std::vector<std::uint8_t> EncodeLzhuf(std::span<const std::uint8_t> data);

}  // namespace kestra
