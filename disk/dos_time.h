// Packed DOS stamps (time in the low word, date in the high word) and host
// times. Stamps are local times of the host's time zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace kestra {

// Times before 1980 become 1980-01-01 00:00:00, times after 2107 the last
// stamp of 2107.
std::uint32_t PackDosStamp(std::time_t time);

// A stamp without a valid date (month or day 0, month above 12) is taken as
// 1980-01-01 00:00:00; other out-of-range fields roll over as mktime does.
std::time_t UnpackDosStamp(std::uint32_t stamp);

// The 10-ms units (0-199) that refine a stamp's 2-second time.
std::uint8_t DosHundredths(std::time_t seconds, long nanoseconds);

}  // namespace kestra
