#include "text/short_string.h"

#include <algorithm>
#include <cstring>

namespace kestra {

void ShortString::Assign(std::string_view text) {
  const std::size_t n = std::min(text.size(), kMaxLength);
  std::memcpy(bytes_.data() + 1, text.data(), n);
  bytes_[0] = static_cast<std::uint8_t>(n);
}

void ShortString::Append(std::string_view text) {
  const std::size_t room = kMaxLength - size();
  const std::size_t n = std::min(text.size(), room);
  std::memcpy(bytes_.data() + 1 + size(), text.data(), n);
  bytes_[0] = static_cast<std::uint8_t>(size() + n);
}

void ShortString::Truncate(std::size_t n) {
  if (n < size()) bytes_[0] = static_cast<std::uint8_t>(n);
}

}  // namespace kestra
