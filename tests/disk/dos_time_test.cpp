#include "disk/dos_time.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/host_files_fixture.h"

namespace kestra {

namespace {

// Stamps of 2001-02-03 04:05:06, 2001-07-01 12:00:00 (summer time in the
// American zone), and one whose month is 0.
constexpr std::uint32_t kWinterStamp = 0x2A4320A3;
constexpr std::uint32_t kSummerStamp = 0x2AE16000;
constexpr std::uint32_t kMonthZeroStamp = 0x2A0320A3;
constexpr std::uint32_t k1980 = 0x00210000;

struct ZoneCase {
  const char* zone;
  std::time_t winter;  // the host times of the three stamps in that zone
  std::time_t summer;
  std::time_t month_zero;
};

std::ostream& operator<<(std::ostream& out, const ZoneCase& c) {
  return out << Printable(c.zone);
}

class DosTimeTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DosTimeTest, StampsAreLocalTimes) {
  const ZoneCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  EXPECT_EQ(UnpackDosStamp(kWinterStamp), c.winter);
  EXPECT_EQ(UnpackDosStamp(kSummerStamp), c.summer);
  EXPECT_EQ(UnpackDosStamp(kMonthZeroStamp), c.month_zero);
  EXPECT_EQ(PackDosStamp(c.winter), kWinterStamp);
  EXPECT_EQ(PackDosStamp(c.summer), kSummerStamp);
  EXPECT_EQ(PackDosStamp(c.month_zero), k1980);
  // Two-second resolution: an odd second packs like the even one before it.
  EXPECT_EQ(PackDosStamp(c.winter + 1), kWinterStamp);
}

INSTANTIATE_TEST_SUITE_P(Zones, DosTimeTest,
                         ::testing::Values(ZoneCase{"UTC0", 981173106, 993988800, 315532800},
                                           ZoneCase{"CST-8", 981144306, 993960000, 315504000},
                                           ZoneCase{"EST5EDT,M3.2.0,M11.1.0", 981191106, 994003200,
                                                    315550800}));

TEST(DosTimeRangeTest, InvalidDatesAndTimesOutsideTheRange) {
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(UnpackDosStamp(0), 315532800);              // day and month 0
  EXPECT_EQ(UnpackDosStamp(0x2A2020A3), 315532800);     // day 0
  EXPECT_EQ(UnpackDosStamp(0x2BA320A3), 315532800);     // month 13
  EXPECT_EQ(PackDosStamp(0), k1980);                    // 1970
  EXPECT_EQ(PackDosStamp(4'354'819'200), 0xFF9FBF7Du);  // 2108-01-01
}

TEST(DosHundredthsTest, RefinesTheTwoSecondTime) {
  EXPECT_EQ(DosHundredths(10, 0), 0);
  EXPECT_EQ(DosHundredths(11, 0), 100);
  EXPECT_EQ(DosHundredths(11, 990'000'000), 199);
}

}  // namespace

}  // namespace kestra
