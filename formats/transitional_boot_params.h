// Transitional: the parameters and geometry the image checks once left in
// globals. Nothing in formats/ reads or writes them any more; only the FAT
// reader's tests and the image reader fuzzer still set them. Goes when they
// hand a BootParamBlock value along.
#pragma once

#include <cstdint>

#include "disk/boot_params.h"

namespace kestra {

extern BootParamBlock BootParams;
extern std::uint8_t HighestCylinder;
extern std::uint8_t TrackSectors;
void ResetBootParams();

}  // namespace kestra
