// Where two byte strings first part, for test messages that do not print
// a megabyte of bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace kestra {

// Empty when equal; otherwise their sizes and where the two first part.
inline std::string FirstDifference(std::span<const std::uint8_t> got,
                                   std::span<const std::uint8_t> want) {
  const auto mismatch = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (mismatch.first == got.end() && mismatch.second == want.end()) return {};
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(mismatch.first - got.begin());
}

}  // namespace kestra
