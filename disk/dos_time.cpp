/*
 * Converts between host times and packed DOS stamps by way of local calendar fields; the odd
 * second that packing halves away survives only in the separate count of hundredths.
 */
#include "disk/dos_time.h"

namespace kestra {

namespace {

constexpr std::uint32_t kFirstStamp = 0x00210000;  // 1980-01-01 00:00:00
constexpr std::uint32_t kLastStamp = 0xFF9FBF7D;   // 2107-12-31 23:59:58

}  // namespace

std::uint32_t PackDosStamp(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return kFirstStamp;
  const int year = local.tm_year + 1900;
  // The year offset has seven bits, 0 to 127, so years outside 1980 to 2107 are caught before the
  // shift.
  if (year < 1980) return kFirstStamp;
  if (year > 2107) return kLastStamp;
  const auto date =
      static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto clock =
      static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return (date << 16) | clock;
}

std::time_t UnpackDosStamp(std::uint32_t stamp) {
  const unsigned day = (stamp >> 16) & 0x1F;
  const unsigned month = (stamp >> 21) & 0x0F;
  std::tm local{};
  // A negative value lets mktime work out whether summer time applies, as the stamp does not
  // record it.
  local.tm_isdst = -1;
  if (day == 0 || month == 0 || month > 12) {
    local.tm_year = 80;
    local.tm_mday = 1;
    return std::mktime(&local);
  }
  local.tm_year = static_cast<int>((stamp >> 25) & 0x7F) + 80;
  local.tm_mon = static_cast<int>(month) - 1;
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>((stamp >> 11) & 0x1F);
  local.tm_min = static_cast<int>((stamp >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(stamp & 0x1F) * 2;
  return std::mktime(&local);
}

std::uint8_t DosHundredths(std::time_t seconds, long nanoseconds) {
  // Adding 2 keeps the remainder 0 or 1 for times before 1970 too; 7 s and 250,000,000 ns give 100
  // + 25 = 125.
  const auto odd = static_cast<int>(((seconds % 2) + 2) % 2);
  return static_cast<std::uint8_t>(long{odd} * 100 + nanoseconds / 10'000'000);
}

}  // namespace kestra
