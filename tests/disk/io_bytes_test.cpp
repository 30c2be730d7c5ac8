// The buffers of large reads and writes start on a page, whatever malloc
// gives, and keep what is written into them through growth.
#include "disk/io_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestra {
namespace {

TEST(IoBytesTest, StartsOnAPageAtEverySize) {
  std::vector<IoBytes> held;  // kept alive, so each comes from a new place
  for (const std::size_t size : {std::size_t{1}, std::size_t{17}, std::size_t{4096},
                                 std::size_t{65536}, kWritePiece, std::size_t{1474560}}) {
    for (int i = 0; i < 4; ++i) {
      IoBytes& bytes = held.emplace_back(size);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % kIoAlignment, 0u) << size;
      bytes.front() = 1;
      bytes.back() = 2;
    }
  }
  IoBytes grown(10);
  for (std::size_t i = 0; i < grown.size(); ++i) grown[i] = static_cast<std::uint8_t>(i);
  grown.resize(300000, 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown.data()) % kIoAlignment, 0u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(grown[i], i);
  EXPECT_EQ(grown.back(), 0);
}

}  // namespace
}  // namespace kestra
