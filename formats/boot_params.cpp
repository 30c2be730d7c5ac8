#include "formats/boot_params.h"

#include <array>
#include <cstring>

#include "dosfile/flags.h"
#include "formats/image_file.h"

namespace kestra {

BootParamBlock BootParams{};
std::uint8_t HighestCylinder = 0;
std::uint8_t TrackSectors = 0;

namespace {

constexpr std::uint32_t kSectorBytes = 512;
constexpr std::size_t kParamsOffset = 11;

}  // namespace

bool IsUncompressedImg(DosHandle handle) {
  // The open or create just before us failed: nothing to look at.
  if (!DosfOk()) return false;

  std::int32_t size = 0;
  if (!ImageFileSize(handle, size)) return false;

  std::array<std::uint8_t, kSectorBytes> sector{};
  std::uint32_t count = kSectorBytes;
  DosfRead(handle, count, sector.data());
  // A short read succeeds as a service, but a file without a whole boot
  // sector is no image, whatever its first bytes say.
  if (!DosfOk() || count != kSectorBytes) return false;

  // Loaded before the tests, so a rejected file leaves its own values behind.
  std::memcpy(&BootParams, sector.data() + kParamsOffset, sizeof BootParams);
  if (BootParams.BytesPerSector != kSectorBytes) return false;
  if (BootParams.TotalSectors16 != 0) BootParams.TotalSectors32 = BootParams.TotalSectors16;

  const std::uint64_t expected =
      std::uint64_t{BootParams.BytesPerSector} * BootParams.TotalSectors32;
  return size >= 0 && expected == static_cast<std::uint64_t>(size);
}

void ResetBootParams() {
  BootParams = BootParamBlock{};
  HighestCylinder = 0;
  TrackSectors = 0;
}

}  // namespace kestra
