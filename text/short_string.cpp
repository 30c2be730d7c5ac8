/*
 * Keeps the length in byte 0 in step with the characters behind it, and cuts too long text through
 * CharBoundaryAtMost.
 */
#include "text/short_string.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "text/gbk_bytes.h"

namespace kestra {

void ShortString::Assign(std::string_view text) {
  // 254 ASCII bytes and a two-byte character give n = 254, not 255.
  const std::size_t n = CharBoundaryAtMost(text, kMaxLength);
  std::memcpy(bytes_.data() + 1, text.data(), n);
  bytes_[0] = static_cast<std::uint8_t>(n);
}

void ShortString::Append(std::string_view text) {
  if (size() + text.size() <= kMaxLength) {
    std::memcpy(bytes_.data() + 1 + size(), text.data(), text.size());
    bytes_[0] = static_cast<std::uint8_t>(size() + text.size());
    return;
  }
  // Cut where a character of the joined text ends.
  const std::string joined = std::string(view()) + std::string(text);
  Assign(joined);
}

void ShortString::Truncate(std::size_t n) {
  // n counts bytes and is not moved to a character boundary.
  if (n < size()) bytes_[0] = static_cast<std::uint8_t>(n);
}

}  // namespace kestra
