/*
 * Decodes the packed boot-sector block by moving one position through its bytes. ParseBootParams
 * takes each field through FieldReader, whose reads all advance that shared position, so the calls
 * must keep the on-disk order. TotalSectors then works on the decoded block alone.
 */
#include "disk/boot_params.h"

#include <algorithm>

namespace kestra {

namespace {

// Takes the fields one after the other, little-endian.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // No bounds check here: the caller must not ask for more than the span holds.
  std::uint8_t Byte() { return bytes_[at_++]; }
  std::uint16_t Word() {
    // Read in its own statement, since the operands of | have no fixed order of evaluation. Bytes
    // 00 02 give 0x0200, 512.
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::uint32_t DoubleWord() {
    const std::uint16_t low = Word();
    return low | (std::uint32_t{Word()} << 16);
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> Bytes() {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), N, out.begin());
    at_ += N;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

BootParamBlock ParseBootParams(std::span<const std::uint8_t, kBootParamBytes> bytes) {
  FieldReader in(bytes);
  BootParamBlock p;
  // The widths from here on add up to exactly 51 bytes.
  p.BytesPerSector = in.Word();
  p.SectorsPerCluster = in.Byte();
  p.ReservedSectors = in.Word();
  p.FatCount = in.Byte();
  p.RootEntries = in.Word();
  p.TotalSectors16 = in.Word();
  p.MediaDescriptor = in.Byte();
  p.SectorsPerFat = in.Word();
  p.SectorsPerTrack = in.Word();
  p.HeadCount = in.Word();
  p.HiddenSectors = in.DoubleWord();
  p.TotalSectors32 = in.DoubleWord();
  p.DriveNumber = in.Byte();
  p.ReservedByte = in.Byte();
  p.BootSignature = in.Byte();
  p.VolumeSerial = in.DoubleWord();
  p.VolumeLabel = in.Bytes<11>();
  p.FileSystemType = in.Bytes<8>();
  return p;
}

std::uint32_t TotalSectors(const BootParamBlock& params) {
  return params.TotalSectors16 != 0 ? params.TotalSectors16 : params.TotalSectors32;
}

}  // namespace kestra
