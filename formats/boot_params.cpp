#include "formats/boot_params.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kestra {

namespace {

// What every plain image check starts from: the file's size and its boot
// sector's parameters, TotalSectors32 holding the total.
struct PlainCandidate {
  BootParamBlock params;
  std::uint64_t size = 0;
};

std::optional<PlainCandidate> ReadCandidate(ByteSource& image) {
  const Result<std::uint64_t> size = image.Size();
  // A position of the file services is 32 bits: no image is larger.
  if (!size || *size > std::numeric_limits<std::int32_t>::max()) return std::nullopt;

  std::array<std::uint8_t, kSectorBytes> sector{};
  // A file without a whole boot sector is no image, whatever its first bytes say.
  if (!ReadExactly(image, 0, sector)) return std::nullopt;

  BootParamBlock params =
      ParseBootParams(std::span(sector).subspan<kBootParamsOffset, kBootParamBytes>());
  if (params.BytesPerSector != kSectorBytes) return std::nullopt;
  if (params.TotalSectors16 != 0) params.TotalSectors32 = params.TotalSectors16;
  return PlainCandidate{params, *size};
}

}  // namespace

std::optional<BootParamBlock> IsUncompressedImg(ByteSource& image) {
  const std::optional<PlainCandidate> candidate = ReadCandidate(image);
  if (!candidate) return std::nullopt;
  const BootParamBlock& params = candidate->params;
  const std::uint64_t expected = std::uint64_t{params.BytesPerSector} * params.TotalSectors32;
  if (expected != candidate->size) return std::nullopt;
  return params;
}

std::optional<OffSizeImage> IsOffSizeImg(ByteSource& image) {
  const std::optional<PlainCandidate> candidate = ReadCandidate(image);
  if (!candidate) return std::nullopt;
  const BootParamBlock& params = candidate->params;
  const std::uint64_t size = candidate->size;
  // Without these fields there is no volume to read, whatever the size.
  if (params.SectorsPerCluster == 0 || params.ReservedSectors == 0 || params.FatCount == 0 ||
      params.SectorsPerFat == 0 || params.RootEntries == 0 || params.TotalSectors32 == 0) {
    return std::nullopt;
  }
  const std::uint64_t stated = std::uint64_t{kSectorBytes} * params.TotalSectors32;
  if (stated == size) return std::nullopt;  // an exact one is the plain kind
  const std::uint64_t up_to_root = (std::uint64_t{params.ReservedSectors} +
                                    std::uint64_t{params.FatCount} * params.SectorsPerFat) *
                                       kSectorBytes +
                                   std::uint64_t{params.RootEntries} * 32;
  if (size < up_to_root || stated < up_to_root) return std::nullopt;
  return OffSizeImage{params, stated, size};
}

}  // namespace kestra
