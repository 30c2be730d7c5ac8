// Reads a file held in memory front to back, field by field. A read past the
// end takes nothing and marks the cursor failed, so a parser can read a whole
// header and ask once whether it was all there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestra {

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return bytes_.size() - position_; }
  bool AtEnd() const { return position_ == bytes_.size(); }
  bool Failed() const { return failed_; }

  // The next count bytes, or none (and failed) when fewer are left.
  std::span<const std::uint8_t> Span(std::size_t count) {
    if (failed_ || count > Remaining()) {
      failed_ = true;
      return {};
    }
    const std::span<const std::uint8_t> taken = bytes_.subspan(position_, count);
    position_ += count;
    return taken;
  }
  void Skip(std::size_t count) { Span(count); }
  bool Take(std::span<std::uint8_t> out) {
    const std::span<const std::uint8_t> taken = Span(out.size());
    std::copy(taken.begin(), taken.end(), out.begin());
    return !failed_;
  }
  bool Byte(std::uint8_t& value) {
    const std::span<const std::uint8_t> taken = Span(1);
    if (failed_) return false;
    value = taken[0];
    return true;
  }
  bool Word(std::uint16_t& value) {
    const std::span<const std::uint8_t> taken = Span(2);
    if (failed_) return false;
    value = static_cast<std::uint16_t>(taken[0] | taken[1] << 8);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

}  // namespace kestra
