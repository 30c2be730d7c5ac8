// Plain floppy images made by mtools for the sector-level kinds' tests: each
// of the eight FAT12 sizes, most of its space one file of bytes that differ
// from sector to sector, so that a sector taken from or put in the wrong
// place shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/cimg_encoder.h"
#include "tests/support/first_difference.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

using Bytes = std::vector<std::uint8_t>;

// Table cases show as their titles in failure messages.
template <class Case>
requires requires(const Case& c) {
  c.title;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.title;
}

// The mformat sizes of the FAT12 floppies, in KB.
inline const std::vector<std::string> kFloppySizes = {"160", "180",  "320",  "360",
                                                      "720", "1200", "1440", "2880"};

// Writes an image of that many KB as name in the current (temporary)
// directory and returns its bytes; fill is the share of its size given to
// the file of varied bytes.
inline Bytes MakeFilledImage(const std::string& name, const std::string& kilobytes,
                             double fill = 0.6) {
  EXPECT_EQ(RunMtool("mformat", name, {"-C", "-f", kilobytes, "-N", "12345678", "::"}), 0);
  std::string content(static_cast<std::size_t>(std::stod(kilobytes) * 1024 * fill), '\0');
  std::uint32_t seed = 2463534242u;
  for (std::size_t i = 0; i < content.size(); ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // Runs of one byte here and there, as real files have.
    content[i] = (i / 512) % 5 == 0 ? static_cast<char>(i / 512) : static_cast<char>(seed);
  }
  const std::string file = name + ".fill";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }
  EXPECT_TRUE(CopyIntoImage(name, file, "::FILL.BIN"));
  return ReadFileBytes(name);
}

}  // namespace kestra
