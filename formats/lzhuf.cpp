#include "formats/lzhuf.h"

#include <algorithm>
#include <array>

namespace kestra {

namespace {

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kLongestMatch = 60;
constexpr std::size_t kShortestMatch = 3;
// Symbols: the 256 bytes, then one per match length.
constexpr std::size_t kSymbols = 256 + kLongestMatch - kShortestMatch + 1;
constexpr std::size_t kNodes = kSymbols * 2 - 1;
constexpr std::size_t kRoot = kNodes - 1;
// The root's count at which all counts are halved.
constexpr std::uint32_t kMostFrequent = 0x8000;

// The upper 6 bits of a match position: 64 codes of 3 to 8 bits, assigned in
// order (canonically) from these counts of each length.
struct PositionCodes {
  std::array<std::uint8_t, 256> upper{};   // by the next 8 bits of the stream
  std::array<std::uint8_t, 256> length{};  // the code's length in bits
};

constexpr PositionCodes MakePositionCodes() {
  constexpr std::array<std::uint8_t, 6> kCodesOfLength = {1, 3, 8, 12, 24, 16};  // 3 to 8 bits
  PositionCodes codes;
  unsigned next = 0;  // the next code, 8 bits wide
  unsigned index = 0;
  for (unsigned length = 3; length <= 8; ++length) {
    const unsigned span = 1u << (8 - length);
    for (unsigned n = 0; n < kCodesOfLength[length - 3]; ++n, ++index, next += span) {
      for (unsigned b = next; b < next + span; ++b) {
        codes.upper[b] = static_cast<std::uint8_t>(index);
        codes.length[b] = static_cast<std::uint8_t>(length);
      }
    }
  }
  return codes;
}

constexpr PositionCodes kPositionCodes = MakePositionCodes();

// The stream's bits, most significant first, taken eight bytes at a time.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool Exhausted() const { return exhausted_; }
  // The next bit; 0 once the stream has run out (Exhausted then says so).
  unsigned Bit() {
    if (held_ == 0) {
      if (next_ == bytes_.size()) {
        exhausted_ = true;
        return 0;
      }
      // The bits held are the low held_ of buffer_; what is above them was
      // taken already and is shifted out.
      while (held_ <= 56 && next_ < bytes_.size()) {
        buffer_ = buffer_ << 8 | bytes_[next_++];
        held_ += 8;
      }
    }
    --held_;
    return static_cast<unsigned>(buffer_ >> held_) & 1u;
  }
  unsigned Bits(unsigned count) {
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) value = value << 1 | Bit();
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t next_ = 0;  // the next byte to take
  std::uint64_t buffer_ = 0;
  unsigned held_ = 0;
  bool exhausted_ = false;
};

// The adaptive Huffman tree: nodes kept in order of their counts, each pair
// of siblings side by side (child_ names the first), the symbols' leaves
// found through parent_ at kNodes + symbol.
class AdaptiveTree {
 public:
  AdaptiveTree() {
    for (std::size_t i = 0; i < kSymbols; ++i) {
      count_[i] = 1;
      child_[i] = static_cast<std::uint16_t>(i + kNodes);
      parent_[i + kNodes] = static_cast<std::uint16_t>(i);
    }
    for (std::size_t i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      count_[j] = count_[i] + count_[i + 1];
      child_[j] = static_cast<std::uint16_t>(i);
      parent_[i] = parent_[i + 1] = static_cast<std::uint16_t>(j);
    }
    count_[kNodes] = 0xFFFF;  // stops the search for a node's new place
    parent_[kRoot] = 0;
  }

  std::size_t Decode(BitReader& bits) {
    std::size_t node = child_[kRoot];
    while (node < kNodes) node = child_[node + bits.Bit()];
    const std::size_t symbol = node - kNodes;
    Update(symbol);
    return symbol;
  }

 private:
  void Update(std::size_t symbol) {
    if (count_[kRoot] == kMostFrequent) Rebuild();
    std::size_t node = parent_[symbol + kNodes];
    do {
      const std::uint32_t count = ++count_[node];
      // A node that now outweighs the next ones moves past them.
      if (count > count_[node + 1]) {
        // The counts ascend (the sentinel past the root ends them): the node
        // goes to the last place whose count is below its own.
        const std::size_t to = LastBelow(node + 1, count);
        count_[node] = count_[to];
        count_[to] = count;
        const std::size_t moved = child_[node];
        parent_[moved] = static_cast<std::uint16_t>(to);
        if (moved < kNodes) parent_[moved + 1] = static_cast<std::uint16_t>(to);
        const std::size_t other = child_[to];
        child_[to] = static_cast<std::uint16_t>(moved);
        parent_[other] = static_cast<std::uint16_t>(node);
        if (other < kNodes) parent_[other + 1] = static_cast<std::uint16_t>(node);
        child_[node] = static_cast<std::uint16_t>(other);
        node = to;
      }
      node = parent_[node];
    } while (node != 0);
  }

  // The last place from start on whose count is below count, which the
  // count at start is. The places that share the moving node's old count
  // are mostly few: steps that double find their end, then halving.
  std::size_t LastBelow(std::size_t start, std::uint32_t count) const {
    std::size_t below = start;  // below count
    std::size_t step = 1;
    while (count_[below + step] < count) {  // the sentinel stops it
      below += step;
      step = std::min<std::size_t>(step * 2, kNodes - below);
    }
    // count_[below] < count <= count_[below + step]
    while (step > 1) {
      const std::size_t half = step / 2;
      if (count_[below + half] < count) {
        below += half;
        step -= half;
      } else {
        step = half;
      }
    }
    return below;
  }

  // Halves every leaf's count and builds the tree anew from the leaves.
  void Rebuild() {
    std::size_t leaves = 0;
    for (std::size_t i = 0; i < kNodes; ++i) {
      if (child_[i] >= kNodes) {
        count_[leaves] = (count_[i] + 1) / 2;
        child_[leaves] = child_[i];
        ++leaves;
      }
    }
    for (std::size_t i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
      const std::uint32_t count = count_[i] + count_[i + 1];
      std::size_t at = j;
      while (count < count_[at - 1]) --at;
      std::copy_backward(count_.begin() + static_cast<std::ptrdiff_t>(at),
                         count_.begin() + static_cast<std::ptrdiff_t>(j),
                         count_.begin() + static_cast<std::ptrdiff_t>(j + 1));
      std::copy_backward(child_.begin() + static_cast<std::ptrdiff_t>(at),
                         child_.begin() + static_cast<std::ptrdiff_t>(j),
                         child_.begin() + static_cast<std::ptrdiff_t>(j + 1));
      count_[at] = count;
      child_[at] = static_cast<std::uint16_t>(i);
    }
    for (std::size_t i = 0; i < kNodes; ++i) {
      const std::size_t child = child_[i];
      parent_[child] = static_cast<std::uint16_t>(i);
      if (child < kNodes) parent_[child + 1] = static_cast<std::uint16_t>(i);
    }
  }

  std::array<std::uint32_t, kNodes + 1> count_{};
  std::array<std::uint16_t, kNodes> child_{};
  std::array<std::uint16_t, kNodes + kSymbols> parent_{};
};

// How far back a match starts, less one: 6 bits by the fixed code, 6 as
// they stand.
std::size_t DecodePosition(BitReader& bits) {
  const unsigned first = bits.Bits(8);
  const std::size_t upper = kPositionCodes.upper[first];
  const unsigned rest = bits.Bits(kPositionCodes.length[first] - 2u);
  const unsigned lower = (first << (kPositionCodes.length[first] - 2u) | rest) & 0x3Fu;
  return upper << 6 | lower;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeLzhuf(std::span<const std::uint8_t> stream,
                                                     std::size_t limit) {
  std::vector<std::uint8_t> window(kWindow, ' ');
  std::size_t at = kWindow - kLongestMatch;
  std::vector<std::uint8_t> out;
  BitReader bits(stream);
  AdaptiveTree tree;
  auto put = [&](std::uint8_t byte) {
    out.push_back(byte);
    window[at] = byte;
    at = (at + 1) % kWindow;
  };
  while (true) {
    const std::size_t symbol = tree.Decode(bits);
    if (bits.Exhausted()) break;
    if (symbol < 256) {
      if (out.size() + 1 > limit) return std::nullopt;
      put(static_cast<std::uint8_t>(symbol));
      continue;
    }
    const std::size_t back = DecodePosition(bits);
    if (bits.Exhausted()) break;
    const std::size_t length = symbol - 256 + kShortestMatch;
    if (out.size() + length > limit) return std::nullopt;
    const std::size_t from = (at + kWindow - back - 1) % kWindow;
    for (std::size_t k = 0; k < length; ++k) put(window[(from + k) % kWindow]);
  }
  return out;
}

}  // namespace kestra
