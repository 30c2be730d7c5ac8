// The LZHUF decoder against the tests' own encoder (whose streams libdsk
// reads, see teledisk_test.cpp): data of every shape comes back, the limit
// holds, and any stream ends.
#include "formats/lzhuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/lzhuf_encoder.h"

namespace kestra {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pseudorandom(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

Bytes Text(std::size_t size) {
  const std::string words = "the quick brown fox jumps over the lazy dog; ";
  Bytes bytes;
  for (std::size_t i = 0; bytes.size() < size; ++i) {
    bytes.insert(bytes.end(), words.begin(), words.begin() + static_cast<long>(i % words.size()));
  }
  bytes.resize(size);
  return bytes;
}

struct RoundTrip {
  std::string title;
  Bytes data;
};

class LzhufRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// The last code's padding bits (and the byte after it) may decode to a few
// literals more: at most one a bit, never a match, whose position needs 8.
TEST_P(LzhufRoundTripTest, GivesBackTheDataThenAtMostAFewBytesOfPadding) {
  const Bytes& data = GetParam().data;
  const Bytes stream = EncodeLzhuf(data);
  const std::optional<Bytes> decoded = DecodeLzhuf(stream, data.size() + 16);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_GE(decoded->size(), data.size());
  EXPECT_LE(decoded->size(), data.size() + 15);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded->begin()));
}

Bytes Concatenated(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LzhufRoundTripTest,
    ::testing::Values(
        RoundTrip{"empty", {}}, RoundTrip{"one byte", {0x41}}, RoundTrip{"spaces", Bytes(300, ' ')},
        RoundTrip{"zeros of a floppy", Bytes(1474560, 0)}, RoundTrip{"text", Text(100000)},
        // Enough literals for the tree's counts to be halved many times.
        RoundTrip{"noise", Pseudorandom(300000, 7)},
        // Matches from 1 to 4000 bytes back.
        RoundTrip{"repeated noise",
                  Concatenated({Pseudorandom(4000, 1), Pseudorandom(4000, 1), Pseudorandom(61, 2),
                                Pseudorandom(61, 2), Text(5000), Pseudorandom(1000, 3)})},
        RoundTrip{"every byte value",
                  [] {
                    Bytes b;
                    for (int r = 0; r < 40; ++r) {
                      for (int v = 0; v < 256; ++v) {
                        b.push_back(static_cast<std::uint8_t>(v));
                      }
                    }
                    return b;
                  }()}),
    CaseName<RoundTrip>);

TEST(LzhufLimitTest, OutputPastTheLimitIsRefused) {
  const Bytes data(200000, 0x55);
  const Bytes stream = EncodeLzhuf(data);
  EXPECT_FALSE(DecodeLzhuf(stream, data.size() - 1).has_value());
  EXPECT_FALSE(DecodeLzhuf(stream, 0).has_value());
  EXPECT_TRUE(DecodeLzhuf(stream, data.size() + 16).has_value());
}

// A stream cut anywhere decodes to a beginning of what the whole gives: the
// symbol the cut falls in is dropped, nothing before it changes.
TEST(LzhufCutTest, ACutStreamGivesABeginningOfTheData) {
  const Bytes data = Concatenated({Text(3000), Pseudorandom(3000, 5), Text(3000)});
  const Bytes stream = EncodeLzhuf(data);
  for (std::size_t cut = 0; cut < stream.size(); cut += 37) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::optional<Bytes> decoded =
        DecodeLzhuf(std::span(stream).first(cut), data.size() + 16);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_LE(decoded->size(), data.size());
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), data.begin()));
  }
}

}  // namespace

}  // namespace kestra
