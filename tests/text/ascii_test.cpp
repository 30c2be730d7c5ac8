#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace kestra {

// The checks read words of eight bytes: one byte of every value, at every
// place of texts around those words' edges, must decide alone.
TEST(AsciiTextTest, OneByteAnywhereDecides) {
  for (std::size_t length = 1; length < 20; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (int value = 0; value < 256; ++value) {
        std::string text(length, 'a');
        text[place] = static_cast<char>(value);
        SCOPED_TRACE(testing::Message()
                     << "length " << length << ", byte " << value << " at " << place);
        EXPECT_EQ(IsAsciiText(text), value < 0x80);
        EXPECT_EQ(IsPrintableAsciiText(text), value >= 0x20 && value <= 0x7E);
      }
    }
  }
}

TEST(AsciiTextTest, EmptyAndEdgeBytes) {
  EXPECT_TRUE(IsAsciiText(""));
  EXPECT_TRUE(IsPrintableAsciiText(""));
  EXPECT_TRUE(IsPrintableAsciiText(std::string(17, ' ') + std::string(17, '~')));
  EXPECT_FALSE(IsPrintableAsciiText(std::string(16, ' ') + '\x1f'));
  EXPECT_TRUE(IsAsciiText(std::string(24, '\x7f')));
  EXPECT_FALSE(IsPrintableAsciiText(std::string(24, '\x7f')));
}

}  // namespace kestra
