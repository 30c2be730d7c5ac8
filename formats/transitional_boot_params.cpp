/*
 * Defines three shared globals and one reset that returns them to their starting values.
 */
#include "formats/transitional_boot_params.h"

namespace kestra {

BootParamBlock BootParams{};
std::uint8_t HighestCylinder = 0;
std::uint8_t TrackSectors = 0;

void ResetBootParams() {
  BootParams = BootParamBlock{};
  HighestCylinder = 0;
  TrackSectors = 0;
}

}  // namespace kestra
