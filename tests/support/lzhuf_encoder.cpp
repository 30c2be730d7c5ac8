#include "tests/support/lzhuf_encoder.h"

#include <array>
#include <cstddef>
#include <unordered_map>

namespace kestra {

namespace {

constexpr int kLiterals = 256;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 60;
constexpr int kLeaves = kLiterals + kMaxMatch - kMinMatch + 1;  // 314
constexpr int kTreeSize = 2 * kLeaves - 1;                      // 627
constexpr int kTop = kTreeSize - 1;
constexpr unsigned kHalveAt = 0x8000;
constexpr std::size_t kReach = 4000;  // well inside the 4096-byte window

class BitWriter {
 public:
  void Put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      const unsigned bit = (value >> static_cast<unsigned>(i)) & 1u;
      current_ = static_cast<std::uint8_t>(static_cast<unsigned>(current_) << 1u | bit);
      if (++filled_ == 8) Flush();
    }
  }
  // The last byte padded with zero bits, and one zero byte more: libdsk's
  // reader reads ahead of the codes it decodes and fails when it meets the
  // end there.
  std::vector<std::uint8_t> Finish() {
    if (filled_ != 0) {
      current_ = static_cast<std::uint8_t>(current_ << (8 - filled_));
      Flush();
    }
    bytes_.push_back(0);
    return bytes_;
  }

 private:
  void Flush() {
    bytes_.push_back(current_);
    current_ = 0;
    filled_ = 0;
  }
  std::vector<std::uint8_t> bytes_;
  std::uint8_t current_ = 0;
  int filled_ = 0;
};

// The adaptive model both ends keep: node weights in ascending order,
// siblings in pairs (left[n] is the even one of n's pair of children),
// leaves marked by left[n] >= kTreeSize.
class Model {
 public:
  Model() {
    for (int i = 0; i < kLeaves; ++i) {
      weight_[i] = 1;
      left_[i] = i + kTreeSize;
      up_[i + kTreeSize] = i;
    }
    int child = 0;
    for (int node = kLeaves; node < kTreeSize; ++node, child += 2) {
      weight_[node] = weight_[child] + weight_[child + 1];
      left_[node] = child;
      up_[child] = up_[child + 1] = node;
    }
    weight_[kTreeSize] = 0xFFFF;
    up_[kTop] = 0;
  }

  void Encode(int symbol, BitWriter& out) {
    // The path from the root: collected leaf first, written root first.
    std::vector<unsigned> path;
    for (int node = up_[symbol + kTreeSize]; node != kTop; node = up_[node]) {
      path.push_back(static_cast<unsigned>(node & 1));
    }
    for (auto bit = path.rbegin(); bit != path.rend(); ++bit) out.Put(*bit, 1);
    Count(symbol);
  }

 private:
  void Count(int symbol) {
    if (weight_[kTop] == kHalveAt) Rebalance();
    int node = up_[symbol + kTreeSize];
    while (true) {
      const unsigned w = ++weight_[node];
      if (w > weight_[node + 1]) {
        int swap = node + 1;
        while (w > weight_[swap + 1]) ++swap;
        weight_[node] = weight_[swap];
        weight_[swap] = w;
        const int a = left_[node];
        const int b = left_[swap];
        Adopt(swap, a);
        Adopt(node, b);
        node = swap;
      }
      node = up_[node];
      if (node == 0) break;
    }
  }

  // parent takes child (and, for an inner node, its sibling) as its children.
  void Adopt(int parent, int child) {
    left_[parent] = child;
    up_[child] = parent;
    if (child < kTreeSize) up_[child + 1] = parent;
  }

  void Rebalance() {
    int kept = 0;
    for (int n = 0; n < kTreeSize; ++n) {
      if (left_[n] >= kTreeSize) {
        weight_[kept] = (weight_[n] + 1) / 2;
        left_[kept] = left_[n];
        ++kept;
      }
    }
    int child = 0;
    for (int node = kLeaves; node < kTreeSize; ++node, child += 2) {
      const unsigned w = weight_[child] + weight_[child + 1];
      int place = node;
      while (place > 0 && weight_[place - 1] > w) {
        weight_[place] = weight_[place - 1];
        left_[place] = left_[place - 1];
        --place;
      }
      weight_[place] = w;
      left_[place] = child;
    }
    for (int n = 0; n < kTreeSize; ++n) {
      up_[left_[n]] = n;
      if (left_[n] < kTreeSize) up_[left_[n] + 1] = n;
    }
  }

  // Indexed by node numbers, which are ints throughout.
  unsigned weight_[kTreeSize + 1] = {};
  int left_[kTreeSize] = {};
  int up_[kTreeSize + kLeaves] = {};
};

// The upper 6 bits of a position: lengths 3 to 8 for codes 0 to 63 (1, 3, 8,
// 12, 24 and 16 codes of each), canonical codes in that order.
void PutPosition(unsigned position, BitWriter& out) {
  static constexpr int kOfLength[6] = {1, 3, 8, 12, 24, 16};
  const unsigned upper = position >> 6;
  unsigned code = 0;
  unsigned index = 0;
  for (int length = 3; length <= 8; ++length) {
    for (int n = 0; n < kOfLength[length - 3]; ++n, ++index) {
      if (index == upper) {
        out.Put(code >> (8 - length), length);
        out.Put(position & 0x3Fu, 6);
        return;
      }
      code += 1u << (8 - length);
    }
  }
}

// Every earlier position by the three bytes that start there, latest last.
class MatchFinder {
 public:
  explicit MatchFinder(std::span<const std::uint8_t> data) : data_(data) {}

  void Remember(std::size_t at) {
    if (at + kMinMatch <= data_.size()) seen_[Key(at)].push_back(at);
  }

  // The longest match for the bytes at at among the 64 latest starts within
  // reach: its length (0 for none) and where it starts.
  std::pair<std::size_t, std::size_t> Longest(std::size_t at) const {
    std::size_t best_length = 0;
    std::size_t best_from = 0;
    if (at + kMinMatch > data_.size()) return {0, 0};
    const auto found = seen_.find(Key(at));
    if (found == seen_.end()) return {0, 0};
    int tried = 0;
    for (auto from = found->second.rbegin(); from != found->second.rend() && tried < 64;
         ++from, ++tried) {
      if (at - *from > kReach) break;
      std::size_t length = 0;
      while (length < kMaxMatch && at + length < data_.size() &&
             data_[*from + length] == data_[at + length]) {
        ++length;
      }
      if (length > best_length) {
        best_length = length;
        best_from = *from;
      }
    }
    return {best_length, best_from};
  }

 private:
  std::uint32_t Key(std::size_t at) const {
    return std::uint32_t{data_[at]} << 16 | std::uint32_t{data_[at + 1]} << 8 | data_[at + 2];
  }

  std::span<const std::uint8_t> data_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> seen_;
};

}  // namespace

std::vector<std::uint8_t> EncodeLzhuf(std::span<const std::uint8_t> data) {
  BitWriter out;
  Model model;
  MatchFinder matches(data);
  std::size_t at = 0;
  while (at < data.size()) {
    const auto [length, from] = matches.Longest(at);
    if (length >= kMinMatch) {
      model.Encode(static_cast<int>(kLiterals + length - kMinMatch), out);
      PutPosition(static_cast<unsigned>(at - from - 1), out);
      for (std::size_t i = 0; i < length; ++i) matches.Remember(at + i);
      at += length;
    } else {
      model.Encode(data[at], out);
      matches.Remember(at);
      ++at;
    }
  }
  return out.Finish();
}

}  // namespace kestra
