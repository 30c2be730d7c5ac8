// An image's system area is held once, from the bytes the kind probes read
// already where they reach far enough, else by a read of its own: every
// read through it gives the file's bytes, wherever the image starts in the
// file and wherever the file ends.
#include "run/host_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

struct HeldCase {
  const char* what;
  std::size_t file_bytes;
  std::uint64_t offset;  // where the image starts in the file
  std::uint64_t system_bytes;
  std::size_t head_bytes;  // what the probes read of the file's start
  std::optional<std::uint64_t> readable_bytes;
};

class SystemAreaTest : public TempDirTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(SystemAreaTest, EveryReadGivesTheFilesBytes) {
  const HeldCase& c = GetParam();
  std::string bytes(c.file_bytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  WriteFile("disk.img", bytes);
  const int fd = open((Dir() / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::vector<std::uint8_t> head(
      bytes.begin(),
      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(c.head_bytes, bytes.size())));
  SystemAreaSource source(fd, c.system_bytes, c.offset, c.readable_bytes, head);
  const std::uint64_t image_end =
      std::min<std::uint64_t>(c.file_bytes - c.offset, c.readable_bytes.value_or(c.file_bytes));
  // Reads inside the system area, across its end, and past the image's end.
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{511}, c.system_bytes - 100,
                                 c.system_bytes + 3, image_end - 10}) {
    std::vector<std::uint8_t> out(300, 0xEE);
    const Result<std::size_t> got = source.ReadAt(at, out);
    ASSERT_TRUE(got) << at;
    const std::size_t expected = static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size(), at < image_end ? image_end - at : 0));
    ASSERT_EQ(*got, expected) << at;
    for (std::size_t i = 0; i < expected; ++i) {
      ASSERT_EQ(out[i], static_cast<std::uint8_t>(bytes[c.offset + at + i])) << at << "+" << i;
    }
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, SystemAreaTest,
    testing::Values(HeldCase{"head_holds_it", 1474560, 0, 16896, 20480, std::nullopt},
                    HeldCase{"head_holds_it_after_a_header", 1474560 + 512, 512, 16896, 20480,
                             std::nullopt},
                    HeldCase{"head_too_short", 1474560, 0, 16896, 4096, std::nullopt},
                    HeldCase{"header_pushes_it_past_the_head", 1474560 + 4096, 4096, 16896, 20480,
                             std::nullopt},
                    HeldCase{"no_head", 1474560, 0, 16896, 0, std::nullopt},
                    HeldCase{"file_cut_inside_it", 12000, 0, 16896, 20480, std::nullopt},
                    HeldCase{"readable_end_inside_it", 1474560, 0, 16896, 20480, 9000}),
    [](const testing::TestParamInfo<HeldCase>& tested) { return tested.param.what; });

}  // namespace

}  // namespace kestra
