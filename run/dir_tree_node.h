// One entry a directory search found, with the fields of a DOS find record.
#pragma once

#include <cstdint>

#include <string>

namespace kestra {

struct DirTreeNode {
  std::string Name;  // as the directory holds it, host bytes
  std::uint16_t Attr = 0;
  std::uint8_t CreationHundredths = 0;
  std::uint32_t CreationTime = 0;    // packed DOS time (low) and date (high)
  std::uint32_t LastAccessTime = 0;  // date in the high word, low word 0
  std::uint32_t WriteTime = 0;
  std::int32_t Size = 0;
};

}  // namespace kestra
