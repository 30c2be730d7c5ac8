// The table of descriptors is grown at once and nothing is left open.
#include "host/descriptor_table.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kestra {

namespace {

// The descriptors the table has room for, as the kernel says.
std::size_t TableSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("FDSize:")) return std::stoul(line.substr(7));
  }
  return 0;
}

std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.insert(entry.path().filename().string());
  }
  return open;
}

TEST(DescriptorTableTest, GrowsToHoldThemAndLeavesNothingOpen) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::set<std::string> before = OpenDescriptors();
  ReserveDescriptors(300);
  // As far as the process's limit allows.
  EXPECT_GE(TableSize(), std::min<std::size_t>(300, limit.rlim_cur));
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(DescriptorTableTest, ASmallCountChangesNothing) {
  const std::size_t size = TableSize();
  ReserveDescriptors(10);
  EXPECT_EQ(TableSize(), size);
}

}  // namespace

}  // namespace kestra
